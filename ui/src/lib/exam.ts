import { baseName } from "./path";
import type { Submission } from "./schemas";

// The submission that comes last in the list, per problem.
export function latestAnswers(submissions: readonly Submission[]): Map<string, Submission> {
  const latest = new Map<string, Submission>();
  for (const s of submissions) latest.set(s.problemId, s);
  return latest;
}

// An empty text answer does not count as answered.
export function isAnswered(latest: Submission | undefined): boolean {
  if (!latest) return false;
  return latest.type !== "TEXT" || latest.text !== "";
}

export interface Timers {
  set(cb: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (cb, ms) => setTimeout(cb, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface Debouncer<T> {
  // Replaces the key's pending value and restarts its timer.
  schedule(key: string, value: T): void;
  // Sends every pending value now (before the exit, when the page is hidden).
  flush(): Promise<void>;
  cancelAll(): void;
}

// One pending timer per key; when it fires, `send` gets the value as it was at the last change.
export function createDebouncer<T>(delayMs: number, send: (key: string, value: T) => Promise<void>, timers: Timers = realTimers): Debouncer<T> {
  const pending = new Map<string, { value: T; handle: unknown }>();
  const fire = (key: string) => {
    const p = pending.get(key);
    if (!p) return Promise.resolve();
    pending.delete(key);
    timers.clear(p.handle);
    return send(key, p.value);
  };
  return {
    schedule(key, value) {
      const old = pending.get(key);
      if (old) timers.clear(old.handle);
      pending.set(key, { value, handle: timers.set(() => void fire(key), delayMs) });
    },
    async flush() {
      await Promise.all([...pending.keys()].map((k) => fire(k).catch(() => {})));
    },
    cancelAll() {
      for (const p of pending.values()) timers.clear(p.handle);
      pending.clear();
    },
  };
}

export const CHAT_LIMIT = 1000;

// Enter sends, Shift+Enter makes a new line; a key that finishes an input-method composition
// (Korean syllables) neither sends nor is swallowed.
export function chatKeyAction(e: { key: string; shiftKey: boolean; isComposing?: boolean; keyCode?: number }): "send" | "default" {
  if (e.key !== "Enter" || e.shiftKey) return "default";
  if (e.isComposing || e.keyCode === 229) return "default";
  return "send";
}

// The text to send, or null when it is blank.
export function chatMessage(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

// Percentage of the exam that has passed.
export function examPassed(startTime: Date, endTime: Date, endDiff: number): number {
  const length = (endTime.getTime() - startTime.getTime()) / 1000;
  if (!(length > 0)) return 100;
  return ((length - endDiff) / length) * 100;
}

// The one extension a file answer may have. The native dialog's filter lists it exactly and the
// native command refuses any other, so "ZIP" and "Zip" are refused here too.
export const FILE_ANSWER_EXTENSION = "zip";

// The extension as the native side reads it: after the last full stop of the file's own name (a
// name whose only full stop is its first character has none), compared exactly.
export function isZipPath(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && name.slice(dot + 1) === FILE_ANSWER_EXTENSION;
}
