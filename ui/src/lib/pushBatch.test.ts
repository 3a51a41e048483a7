import { afterEach, describe, expect, it, vi } from "vitest";
import { createPushBatcher } from "./pushBatch";

describe("createPushBatcher", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    { n: 1, toasts: [0] },
    { n: 3, toasts: [0, 1, 2] },
    { n: 5000, toasts: [4997, 4998, 4999] },
  ])("hands on $n pushes in one flush, in order, toasting the newest", ({ n, toasts }) => {
    vi.useFakeTimers();
    const flush = vi.fn();
    const b = createPushBatcher<number>(flush, 100, 3);
    for (let i = 0; i < n; i++) b.push(i);
    expect(flush).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(flush.mock.calls[0][0]).toEqual([...Array(n).keys()]);
    expect(flush.mock.calls[0][1]).toEqual(toasts);
  });

  it.each([
    { keep: 4, n: 3, got: [0, 1, 2] },
    { keep: 4, n: 7, got: [3, 4, 5, 6] },
    { keep: 4, n: 8, got: [4, 5, 6, 7] },
    { keep: 4, n: 1001, got: [997, 998, 999, 1000] },
  ])("with a bound of $keep, $n pushes in one flush hand on only the newest, in order", ({ keep, n, got }) => {
    vi.useFakeTimers();
    const flush = vi.fn();
    const b = createPushBatcher<number>(flush, 100, 3, keep);
    for (let i = 0; i < n; i++) b.push(i);
    vi.advanceTimersByTime(100);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(flush.mock.calls[0][0]).toEqual(got);
    expect(flush.mock.calls[0][1]).toEqual(got.slice(-3));
  });

  it("keeps later pushes for the next flush and flushes what is left on dispose", () => {
    vi.useFakeTimers();
    const got: number[] = [];
    const b = createPushBatcher<number>((items) => got.push(...items), 100, 3);
    b.push(1);
    vi.advanceTimersByTime(100);
    b.push(2);
    b.push(3);
    b.dispose();
    expect(got).toEqual([1, 2, 3]);
  });
});
