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
  flush: (items: T[], toasted: T[]) => void,
  delayMs = PUSH_FLUSH_MS,
  toastLimit = TOASTS_PER_FLUSH,
  keep = Infinity,
): PushBatcher<T> {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    timer = undefined;
    const items = pending.length > keep ? pending.slice(-keep) : pending;
    pending = [];
    if (items.length > 0) flush(items, items.slice(-toastLimit));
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
