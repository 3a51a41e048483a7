import { afterEach, describe, expect, it, vi } from "vitest";
import { createPushBatcher, createToastThrottle } from "./pushBatch";

describe("createPushBatcher", () => {
  afterEach(() => vi.useRealTimers());

  it.each([{ n: 1 }, { n: 3 }, { n: 5000 }])("hands on $n pushes in one flush, in order", ({ n }) => {
    vi.useFakeTimers();
    const flush = vi.fn();
    const b = createPushBatcher<number>(flush, 100);
    for (let i = 0; i < n; i++) b.push(i);
    expect(flush).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(flush.mock.calls[0][0]).toEqual([...Array(n).keys()]);
  });

  it.each([
    { keep: 4, n: 3, got: [0, 1, 2] },
    { keep: 4, n: 7, got: [3, 4, 5, 6] },
    { keep: 4, n: 8, got: [4, 5, 6, 7] },
    { keep: 4, n: 1001, got: [997, 998, 999, 1000] },
  ])("with a bound of $keep, $n pushes in one flush hand on only the newest, in order", ({ keep, n, got }) => {
    vi.useFakeTimers();
    const flush = vi.fn();
    const b = createPushBatcher<number>(flush, 100, keep);
    for (let i = 0; i < n; i++) b.push(i);
    vi.advanceTimersByTime(100);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(flush.mock.calls[0][0]).toEqual(got);
  });

  it("keeps later pushes for the next flush and flushes what is left on dispose", () => {
    vi.useFakeTimers();
    const got: number[] = [];
    const b = createPushBatcher<number>((items) => got.push(...items), 100);
    b.push(1);
    vi.advanceTimersByTime(100);
    b.push(2);
    b.push(3);
    b.dispose();
    expect(got).toEqual([1, 2, 3]);
  });
});

describe("createToastThrottle", () => {
  afterEach(() => vi.useRealTimers());

  it("shows the first push of a quiet spell at once, then the newest three at most once a second", () => {
    vi.useFakeTimers();
    const shown: number[][] = [];
    const t = createToastThrottle<number>((items) => shown.push(items), 1000, 3, () => Date.now());
    t.push(0);
    vi.advanceTimersByTime(0);
    expect(shown).toEqual([[0]]);
    // A flood: 3,000 a second for two seconds, in pushes every millisecond.
    for (let i = 1; i <= 2000; i++) {
      t.push(i);
      vi.advanceTimersByTime(1);
    }
    expect(shown.length).toBeLessThanOrEqual(3);
    expect(shown.slice(1).every((items) => items.length === 3)).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(shown.at(-1)).toEqual([1998, 1999, 2000]);
    const count = shown.length;
    // Quiet for a second: the next one shows at once again.
    vi.advanceTimersByTime(1000);
    t.push(5);
    vi.advanceTimersByTime(0);
    expect(shown.length).toBe(count + 1);
    expect(shown.at(-1)).toEqual([5]);
  });
});
