import { describe, expect, it, vi } from "vitest";
import {
  JUDGE_TIMEOUT_ERROR,
  LANGUAGES,
  TEMPLATES,
  addCase,
  bestScore,
  cutToByteLimit,
  documentUri,
  highlightLanguage,
  memoryText,
  problemHistory,
  removeCase,
  runJudge,
  scoreTone,
  submissionResult,
  updateCase,
  utf8Length,
} from "./code";
import type { Submission } from "./schemas";

describe("languages and templates", () => {
  it("has the five languages with their extensions and the exact templates", () => {
    expect(LANGUAGES.map((l) => [l.key, l.name, l.extension, l.editor])).toEqual([
      ["c", "C", ".c", "c"],
      ["c++", "C++", ".cpp", "cpp"],
      ["java", "Java", ".java", "java"],
      ["python3", "Python", ".py", "python"],
      ["pypy3", "PyPy", ".py", "python"],
    ]);
    expect(TEMPLATES.c).toBe('#include <stdio.h>\n\nint main() {\n  printf("Hello, World!");\n  return 0;\n}');
    expect(TEMPLATES["c++"]).toBe('#include <iostream>\n\nint main() {\n  std::cout << "Hello, World!";\n  return 0;\n}');
    expect(TEMPLATES.java).toBe(
      'public class Main {\n  public static void main(String[] args) {\n    System.out.println("Hello, World!");\n  }\n}',
    );
    expect(TEMPLATES.python3).toBe('print("Hello, World!")');
    expect(TEMPLATES.pypy3).toBe(TEMPLATES.python3);
    expect(documentUri("p1", "c++")).toBe("contest://problem/p1/c++/main.cpp");
    expect(documentUri("p1", "pypy3")).toBe("contest://problem/p1/pypy3/main.py");
    expect(highlightLanguage("pypy3")).toBe("python");
  });
});

describe("byte limit", () => {
  it.each([
    ["ASCII over the limit", "a".repeat(2_000_000), 1_048_576, 1_048_576],
    ["under the limit", "abc", 10, 3],
    ["a 3-byte character across the boundary", "ab한", 4, 2],
    ["a 4-byte character across the boundary", "abc😀", 6, 3],
    ["a 4-byte character that just fits", "ab😀x", 6, 6],
    ["only 4-byte characters", "😀".repeat(10), 9, 8],
  ])("%s", (_l, text, limit, bytes) => {
    const cut = cutToByteLimit(text, limit);
    expect(utf8Length(cut)).toBe(bytes);
    expect(text.startsWith(cut)).toBe(true);
    // No lone surrogate is left at the end.
    expect(/[\uD800-\uDBFF]$/.test(cut)).toBe(false);
  });
});

const at = (m: number) => new Date(Date.UTC(2026, 4, 1, 10, m));
const code = (id: string, m: number, score: number, overall = "WRONG_ANSWER", problemId = "p"): Submission =>
  ({ type: "CODE", id, problemId, createdAt: at(m), overall, score }) as Submission;

describe("history", () => {
  it("puts test runs and code submissions of the problem newest first, each id once, unreadable dates last", () => {
    const subs = [code("s1", 1, 0), code("s2", 5, 40, "ACCEPTED"), code("x", 9, 0, "WRONG_ANSWER", "other"), code("s2", 3, 0)];
    const tests = {
      p: [
        { id: "t1", language: "c++", createdAt: at(4) },
        { id: "t2", language: "c", createdAt: new Date("not a date") },
      ],
    };
    const h = problemHistory("p", subs, tests);
    expect(h.map((e) => e.id)).toEqual(["s2", "t1", "s1", "t2"]);
    expect(h[0]).toMatchObject({ type: "submission", score: 40 });
    expect(problemHistory("none", subs, tests)).toEqual([]);
  });

  it("best score: the highest, none without submissions", () => {
    expect(bestScore("p", [code("a", 1, 10), code("b", 2, 60), code("c", 3, 30)])).toBe(60);
    expect(bestScore("p", [])).toBeNull();
    expect([null, 0, 50, 100].map((s) => scoreTone(s, 100))).toEqual(["none", "zero", "partial", "full"]);
  });

  it.each([
    ["a scoring run is shown as accepted, warned below full", "WRONG_ANSWER", 40, { status: "ACCEPTED", warned: true }],
    ["full marks", "ACCEPTED", 100, { status: "ACCEPTED", warned: false }],
    ["no score shows the verdict", "TIME_LIMIT_EXCEEDED", 0, { status: "TIME_LIMIT_EXCEEDED", warned: true }],
  ] as const)("%s", (_l, overall, score, expected) => {
    expect(submissionResult(overall, score, 100)).toEqual(expected);
  });

  it("memory in MB, nothing for 0", () => {
    expect(memoryText(2560)).toBe("3 MB");
    expect(memoryText(0)).toBeNull();
  });
});

describe("judge watchdog", () => {
  function harness() {
    const listeners = new Set<(p: unknown) => void>();
    const listen = (_e: string, cb: (p: unknown) => void) => {
      listeners.add(cb);
      return () => listeners.delete(cb);
    };
    const emit = (p: unknown) => [...listeners].forEach((cb) => cb(p));
    return { listen, emit, listeners };
  }

  it("progress every 10 s for five minutes keeps the run alive; the answer ends it", async () => {
    vi.useFakeTimers();
    try {
      const h = harness();
      let answer!: (v: string) => void;
      const seen: number[] = [];
      const run = runJudge(() => new Promise<string>((r) => (answer = r)), (p) => seen.push(p.progress), h.listen);
      for (let i = 0; i < 30; i++) {
        vi.advanceTimersByTime(10_000);
        h.emit({ status: "RUNNING_TESTS", progress: i / 30 });
      }
      answer("sub-1");
      await expect(run).resolves.toBe("sub-1");
      expect(seen).toHaveLength(30);
      expect(h.listeners.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("20 s without progress fails with NETWORK_ERROR; invalid payloads do not reset it", async () => {
    vi.useFakeTimers();
    try {
      const h = harness();
      const run = runJudge(() => new Promise<string>(() => {}), () => {}, h.listen);
      vi.advanceTimersByTime(15_000);
      h.emit({ status: "BOGUS", progress: 1 });
      vi.advanceTimersByTime(5_000);
      await expect(run).rejects.toEqual(JUDGE_TIMEOUT_ERROR);
      expect(h.listeners.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed command fails the run", async () => {
    const h = harness();
    await expect(runJudge(() => Promise.reject({ message: "JUDGE_COMPILATION", args: [] }), () => {}, h.listen)).rejects.toEqual({
      message: "JUDGE_COMPILATION",
      args: [],
    });
  });
});

describe("custom cases", () => {
  it("at most ten; edits and removals outside the list are refused", () => {
    let cases: number[] = [];
    for (let i = 0; i < 10; i++) cases = addCase(cases, i);
    expect(() => addCase(cases, 10)).toThrow("Maximum number of test cases reached");
    expect(updateCase(cases, 9, 99)[9]).toBe(99);
    expect(() => updateCase(cases, 10, 1)).toThrow("Index out of bounds");
    expect(() => removeCase(cases, -1)).toThrow("Index out of bounds");
    expect(removeCase(cases, 0)).toHaveLength(9);
  });
});
