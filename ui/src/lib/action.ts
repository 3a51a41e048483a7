import { useCallback, useRef, useState } from "react";
import { toast } from "sonner";
import type { TFunction } from "i18next";
import { errorParams, parseError, type ClientError } from "./errors";

export function toastError(t: TFunction, value: unknown): void {
  console.error(value);
  const error = parseError(value);
  toast.error(t("Error.Title"), { description: t(`Error.Message.${error.message}`, errorParams(error)) });
}

export type ActionResult<T> = { ok: true; value: T } | { ok: false };

export interface Action<A extends unknown[], T> {
  run(...args: A): Promise<ActionResult<T>>;
  error: ClientError | null;
  clear(): void;
  running: boolean;
}

// Runs an asynchronous step and keeps its parsed failure for the screen's error line.
export function useAction<A extends unknown[], T>(fn: (...args: A) => Promise<T>): Action<A, T> {
  const [error, setError] = useState<ClientError | null>(null);
  const [running, setRunning] = useState(false);
  const latest = useRef(fn);
  latest.current = fn;
  // A second click before the first run ends is ignored: state updates land too late to stop it.
  const busy = useRef(false);
  const run = useCallback(async (...args: A): Promise<ActionResult<T>> => {
    if (busy.current) return { ok: false };
    busy.current = true;
    setError(null);
    setRunning(true);
    try {
      return { ok: true, value: await latest.current(...args) };
    } catch (e) {
      console.error(e);
      setError(parseError(e));
      return { ok: false };
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }, []);
  const clear = useCallback(() => setError(null), []);
  return { run, error, clear, running };
}
