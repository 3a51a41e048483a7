export const NOW = "2026-05-01T10:00:00Z";
const at = (hours: number) => new Date(Date.parse(NOW) + hours * 3_600_000).toISOString();

export function contest(name: string, entrance: number, start: number, end: number) {
  return {
    id: `c-${name}`,
    name,
    entranceTime: at(entrance),
    startTime: at(start),
    endTime: at(end),
    fullscreen: false,
    code: false,
  };
}

export function user(over: { verified?: boolean; start?: number } = {}) {
  return {
    id: "M4P000123",
    name: "Kim Minji",
    verified: over.verified ?? false,
    exited: false,
    contest: contest("Algorithms Final", -1, over.start ?? 1, 4),
  };
}
