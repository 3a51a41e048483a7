// Pushed events arrive in bursts of thousands a second: one state update and one toast each would
// swamp the page's script thread. They are gathered and handed on once per flush, in order.
// A timer, not an animation frame: a hidden page gets no frames.
export const PUSH_FLUSH_MS = 100;
// The toaster shows this many at once (its default); older toasts of a burst would never be seen.
export const TOASTS_PER_FLUSH = 3;

export interface PushBatcher<T> {
  push(item: T): void;
  dispose(): void;
}

// `keep`: only this many of the newest pushes are handed on (a page in the background may get its
// timer late, while the pushes keep coming); the older ones are dropped as they come.
export function createPushBatcher<T>(
  flush: (items: T[]) => void,
  delayMs = PUSH_FLUSH_MS,
  keep = Infinity,
): PushBatcher<T> {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    timer = undefined;
    const items = pending.length > keep ? pending.slice(-keep) : pending;
    pending = [];
    if (items.length > 0) flush(items);
  };
  return {
    push(item) {
      pending.push(item);
      // Cut once the list holds twice what is kept: each push costs the same on average.
      if (pending.length >= 2 * keep) pending = pending.slice(-keep);
      timer ??= setTimeout(run, delayMs);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      run();
    },
  };
}

// A flood's toasts: redrawing them ten times a second costs the web view memory it keeps, and no
// one reads that fast. The first push of a quiet spell shows at once; later ones at most once per
// interval, the newest `keep` of them.
export const TOAST_INTERVAL_MS = 1000;
// How long a pushed notice's toast stays after its last new text (the toaster's own default).
export const PUSH_TOAST_MS = 4000;

export function createToastThrottle<T>(
  show: (items: T[]) => void,
  intervalMs = TOAST_INTERVAL_MS,
  keep = TOASTS_PER_FLUSH,
  now: () => number = () => Date.now(),
): PushBatcher<T> {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = -Infinity;
  const run = () => {
    timer = undefined;
    last = now();
    const items = pending;
    pending = [];
    if (items.length > 0) show(items);
  };
  return {
    push(item) {
      pending.push(item);
      if (pending.length > keep) pending.shift();
      timer ??= setTimeout(run, Math.max(0, last + intervalMs - now()));
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      pending = [];
    },
  };
}
