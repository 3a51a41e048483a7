import type { Contest } from "./schemas";

export type BannerState = "entrance" | "started";
export interface Banner {
  // A contest name, or null for several contests at once.
  name: string | null;
  range: { start: Date; end: Date } | null;
  state: BannerState;
}

const t = (d: Date) => d.getTime();

export function openContests(list: Contest[], now: Date): Contest[] {
  return list.filter((c) => t(c.entranceTime) <= t(now) && t(now) <= t(c.endTime));
}

const inEntrance = (c: Contest, now: Date) => t(c.entranceTime) <= t(now) && t(now) < t(c.startTime);

export function chooseBanner(list: Contest[], now: Date): Banner | null {
  const open = openContests(list, now);
  if (open.length === 0) return null;
  if (open.length === 1) {
    const c = open[0];
    return {
      name: c.name,
      range: { start: c.startTime, end: c.endTime },
      state: t(now) < t(c.startTime) ? "entrance" : "started",
    };
  }
  const entering = open.filter((c) => inEntrance(c, now));
  if (entering.length === 1) {
    const c = entering[0];
    return { name: c.name, range: { start: c.startTime, end: c.endTime }, state: "entrance" };
  }
  return { name: null, range: null, state: entering.length > 0 ? "entrance" : "started" };
}
