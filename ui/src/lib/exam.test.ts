import { describe, expect, it, vi } from "vitest";
import { chatKeyAction, chatMessage, createDebouncer, examPassed, isAnswered, isZipPath, latestAnswers } from "./exam";
import type { Submission } from "./schemas";

const at = new Date("2026-05-01T10:00:00Z");
const choice = (problemId: string, c: number): Submission => ({ type: "CHOICE", id: `s${c}`, problemId, createdAt: at, choice: c });
const text = (problemId: string, t: string): Submission => ({ type: "TEXT", id: `t${t}`, problemId, createdAt: at, text: t });

describe("latest answer per problem", () => {
  it("takes the last submission in list order for each problem", () => {
    const latest = latestAnswers([choice("a", 1), text("b", "x"), choice("a", 3), text("b", "")]);
    expect(latest.get("a")).toMatchObject({ choice: 3 });
    expect(latest.get("b")).toMatchObject({ text: "" });
    expect(latest.has("c")).toBe(false);
  });

  it.each([
    ["no answer", undefined, false],
    ["a choice", choice("a", 2), true],
    ["a text", text("a", "ok"), true],
    ["an emptied text", text("a", ""), false],
  ])("%s counts as answered: %s", (_l, s, expected) => {
    expect(isAnswered(s)).toBe(expected);
  });
});

describe("text debounce", () => {
  it("sends one value per key, 200 ms after its last change, and flushes what is pending", async () => {
    vi.useFakeTimers();
    try {
      const sent: [string, string][] = [];
      const d = createDebouncer<string>(200, async (k, v) => {
        sent.push([k, v]);
      });
      d.schedule("p1", "a");
      vi.advanceTimersByTime(150);
      d.schedule("p1", "ab");
      vi.advanceTimersByTime(150);
      d.schedule("p1", "abc");
      d.schedule("p2", "z");
      vi.advanceTimersByTime(199);
      expect(sent).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(sent).toEqual([
        ["p1", "abc"],
        ["p2", "z"],
      ]);
      d.schedule("p1", "");
      await d.flush();
      expect(sent.at(-1)).toEqual(["p1", ""]);
      vi.advanceTimersByTime(1000);
      expect(sent).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed send does not stop the flush of the others", async () => {
    const sent: string[] = [];
    const d = createDebouncer<string>(200, async (k) => {
      if (k === "bad") throw new Error("x");
      sent.push(k);
    });
    d.schedule("bad", "1");
    d.schedule("good", "2");
    await d.flush();
    expect(sent).toEqual(["good"]);
    d.cancelAll();
  });
});

describe("chat keyboard rules", () => {
  it.each([
    ["Enter sends", { key: "Enter", shiftKey: false }, "send"],
    ["Shift+Enter makes a line", { key: "Enter", shiftKey: true }, "default"],
    ["Enter finishing a composition", { key: "Enter", shiftKey: false, isComposing: true }, "default"],
    ["Enter during an input method (229)", { key: "Enter", shiftKey: false, keyCode: 229 }, "default"],
    ["other keys", { key: "a", shiftKey: false }, "default"],
  ])("%s", (_l, e, expected) => {
    expect(chatKeyAction(e)).toBe(expected);
  });

  it.each([
    ["", null],
    ["  \n\t ", null],
    ["  hello \n", "hello"],
    ["a\nb", "a\nb"],
  ])("message of %j is %j", (input, expected) => {
    expect(chatMessage(input)).toBe(expected);
  });
});

describe("exam frame values", () => {
  it("a one-hour exam with 15 minutes left stands at 75%", () => {
    expect(examPassed(new Date("2026-05-01T10:00:00Z"), new Date("2026-05-01T11:00:00Z"), 900)).toBe(75);
  });

  it.each([
    ["/a/answer.zip", true],
    ["/a/answer.ZIP", false],
    ["/a/answer.tar.gz", false],
    ["/a/zip", false],
    ["/a/b.zip.zip", true],
    ["/a/answer.Zip", false],
    ["/a.zip/answer", false],
    ["/a/.zip", false],
    ["/a/answer.zip/", true],
    ["C:\\Users\\k\\answer.zip", true],
  ])("%s is a zip answer: %s", (p, expected) => {
    expect(isZipPath(p)).toBe(expected);
  });
});
