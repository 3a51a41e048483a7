import { judgeProgressSchema, type JudgeProgress, type JudgeRunStatus, type Submission, type TestCodeMap } from "./schemas";
import { realTimers, type Timers } from "./exam";

export const LANGUAGES = [
  { key: "c", name: "C", extension: ".c", editor: "c" },
  { key: "c++", name: "C++", extension: ".cpp", editor: "cpp" },
  { key: "java", name: "Java", extension: ".java", editor: "java" },
  { key: "python3", name: "Python", extension: ".py", editor: "python" },
  { key: "pypy3", name: "PyPy", extension: ".py", editor: "python" },
] as const;
export type LanguageKey = (typeof LANGUAGES)[number]["key"];
export const DEFAULT_LANGUAGE: LanguageKey = "c++";

export function languageOf(key: string) {
  return LANGUAGES.find((l) => l.key === key);
}

export const TEMPLATES: Record<LanguageKey, string> = {
  c: ["#include <stdio.h>", "", "int main() {", '  printf("Hello, World!");', "  return 0;", "}"].join("\n"),
  "c++": ["#include <iostream>", "", "int main() {", '  std::cout << "Hello, World!";', "  return 0;", "}"].join("\n"),
  java: [
    "public class Main {",
    "  public static void main(String[] args) {",
    '    System.out.println("Hello, World!");',
    "  }",
    "}",
  ].join("\n"),
  python3: 'print("Hello, World!")',
  pypy3: 'print("Hello, World!")',
};

// The problem id is one path segment whatever it holds ("#", "?", "%", "/" would otherwise cut
// the address or be read as escapes); an ordinary id reads the same either way.
export function documentUri(problemId: string, language: LanguageKey): string {
  return `contest://problem/${encodeURIComponent(problemId)}/${language}/main${languageOf(language)!.extension}`;
}

export const SOURCE_BYTE_LIMIT = 1_048_576;

const encoder = new TextEncoder();
export const utf8Length = (s: string) => encoder.encode(s).length;

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;

// The longest prefix of whole characters within `limit` bytes of UTF-8, found by halving over
// the text's length; a surrogate pair is never split.
export function cutToByteLimit(text: string, limit = SOURCE_BYTE_LIMIT): string {
  if (utf8Length(text) <= limit) return text;
  // Largest i whose prefix fits (a split pair's half counts as 3 bytes, which keeps this monotone).
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (utf8Length(text.slice(0, mid)) <= limit) lo = mid;
    else hi = mid - 1;
  }
  if (lo > 0 && isHigh(text.charCodeAt(lo - 1))) lo -= 1;
  return text.slice(0, lo);
}

export type HistoryEntry =
  | { type: "test"; id: string; createdAt: Date; language: string }
  | { type: "submission"; id: string; createdAt: Date; overall: JudgeRunStatus; score: number };

const time = (d: Date) => (Number.isNaN(d.getTime()) ? Number.NEGATIVE_INFINITY : d.getTime());

// Test runs and code submissions of a problem, newest first; an id seen twice is shown once,
// as its newest entry. A date that cannot be read sorts last.
export function problemHistory(problemId: string, submissions: readonly Submission[], testCodes: TestCodeMap): HistoryEntry[] {
  const all: HistoryEntry[] = [
    ...(testCodes[problemId] ?? []).map((t) => ({ type: "test" as const, id: t.id, createdAt: t.createdAt, language: t.language })),
    ...submissions
      .filter((s): s is Extract<Submission, { type: "CODE" }> => s.type === "CODE" && s.problemId === problemId)
      .map((s) => ({ type: "submission" as const, id: s.id, createdAt: s.createdAt, overall: s.overall, score: s.score })),
  ];
  const sorted = all
    .map((e, i) => ({ e, i }))
    .sort((a, b) => time(b.e.createdAt) - time(a.e.createdAt) || a.i - b.i)
    .map((x) => x.e);
  const seen = new Set<string>();
  return sorted.filter((e) => (seen.has(e.id) ? false : (seen.add(e.id), true)));
}

// The highest score among the problem's code submissions (the earliest on a tie).
export function bestScore(problemId: string, submissions: readonly Submission[]): number | null {
  let best: number | null = null;
  for (const s of submissions) {
    if (s.type === "CODE" && s.problemId === problemId && (best === null || s.score > best)) best = s.score;
  }
  return best;
}

export type ScoreTone = "none" | "zero" | "partial" | "full";
export function scoreTone(score: number | null, full: number): ScoreTone {
  if (score === null) return "none";
  if (score >= full) return "full";
  return score > 0 ? "partial" : "zero";
}

// The result shown for a submission: ACCEPTED when it scored, else its overall verdict;
// warned when it scored less than the problem's full score.
export function submissionResult(overall: JudgeRunStatus, score: number, full: number): { status: JudgeRunStatus; warned: boolean } {
  return { status: score > 0 ? "ACCEPTED" : overall, warned: score < full };
}

export function memoryText(kib: number): string | null {
  return kib === 0 ? null : `${Math.round(kib / 1024)} MB`;
}

export const JUDGE_WATCHDOG_MS = 20_000;
export const JUDGE_TIMEOUT_ERROR = { message: "NETWORK_ERROR", args: [] as string[] };

export type Listen = (event: string, cb: (payload: unknown) => void) => () => void;

// Runs one judge command: every "judge_progress" payload is reported and restarts the watchdog;
// the run fails with NETWORK_ERROR when the watchdog runs out first.
export function runJudge<T>(
  start: () => Promise<T>,
  onProgress: (p: JudgeProgress) => void,
  listen: Listen,
  timers: Timers = realTimers,
  watchdogMs = JUDGE_WATCHDOG_MS,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let done = false;
    let handle: unknown = null;
    let unlisten: () => void = () => {};
    const finish = (f: () => void) => {
      if (done) return;
      done = true;
      timers.clear(handle);
      unlisten();
      f();
    };
    const arm = () => {
      timers.clear(handle);
      handle = timers.set(() => finish(() => reject(JUDGE_TIMEOUT_ERROR)), watchdogMs);
    };
    unlisten = listen("judge_progress", (raw) => {
      if (done) return;
      const parsed = judgeProgressSchema.safeParse(raw);
      if (!parsed.success) {
        console.error("Dropped judge_progress payload:", parsed.error);
        return;
      }
      onProgress(parsed.data);
      arm();
    });
    arm();
    let started: Promise<T>;
    try {
      started = start();
    } catch (e) {
      finish(() => reject(e));
      return;
    }
    started.then(
      (v) => finish(() => resolve(v)),
      (e) => finish(() => reject(e)),
    );
  });
}

export const MAX_CUSTOM_CASES = 10;

export function addCase<T>(cases: readonly T[], blank: T): T[] {
  if (cases.length >= MAX_CUSTOM_CASES) throw new Error("Maximum number of test cases reached");
  return [...cases, blank];
}

export function updateCase<T>(cases: readonly T[], index: number, value: T): T[] {
  if (index < 0 || index >= cases.length) throw new Error("Index out of bounds");
  return cases.map((c, i) => (i === index ? value : c));
}

export function removeCase<T>(cases: readonly T[], index: number): T[] {
  if (index < 0 || index >= cases.length) throw new Error("Index out of bounds");
  return cases.filter((_, i) => i !== index);
}

// The highlighter has no PyPy: it is Python.
export function highlightLanguage(key: string): string {
  if (key === "pypy3" || key === "python3") return "python";
  if (key === "c++") return "cpp";
  return key;
}
