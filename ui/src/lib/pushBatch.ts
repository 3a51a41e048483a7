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

export function createPushBatcher<T>(
  flush: (items: T[], toasted: T[]) => void,
  delayMs = PUSH_FLUSH_MS,
  toastLimit = TOASTS_PER_FLUSH,
): PushBatcher<T> {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    timer = undefined;
    const items = pending;
    pending = [];
    if (items.length > 0) flush(items, items.slice(-toastLimit));
  };
  return {
    push(item) {
      pending.push(item);
      timer ??= setTimeout(run, delayMs);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      run();
    },
  };
}
