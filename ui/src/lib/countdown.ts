// Whole seconds until `target`: rounded up while it lies ahead, 0 from the time itself until
// 1,998 ms after it, negative after that.
export function secondsUntil(target: Date, now: Date): number {
  const d = Math.trunc(target.getTime() - now.getTime());
  if (!Number.isFinite(d)) return Number.NaN;
  const s = Math.trunc((d + 999) / 1000);
  return s === 0 ? 0 : s; // no -0
}

export interface Countdown {
  entranceDiff: number;
  startDiff: number;
  endDiff: number;
}

export function countdown(contest: { entranceTime: Date; startTime: Date; endTime: Date }, now: Date): Countdown {
  return {
    entranceDiff: secondsUntil(contest.entranceTime, now),
    startDiff: secondsUntil(contest.startTime, now),
    endDiff: secondsUntil(contest.endTime, now),
  };
}
