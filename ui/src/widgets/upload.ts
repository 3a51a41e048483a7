import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge";
import { useAction } from "../lib/action";
import type { FileProgress } from "../lib/schemas";
import { UPLOAD_SILENCE_MS, followUnderWay, parseProgress, stillUnderWay, trackUpload, type UnderWay } from "../lib/uploadTracker";

export function useUploadAction<A extends unknown[]>(upload: (...args: A) => Promise<unknown>, follow = false) {
  const [progress, setProgress] = useState<FileProgress | null>(null);
  const fn = useCallback(
    (...args: A) =>
      trackUpload(
        (ev, cb) => bridge().listen(ev, cb),
        (cb) => requestAnimationFrame(() => cb()),
        setProgress,
        () => upload(...args),
        follow,
      ),
    [upload, follow],
  );
  const action = useAction(fn);
  return { ...action, progress };
}

// Every upload this window hears of, from the first use on, for the window's life: a screen
// that mounts later (the exit panel) still knows the uploads begun before it.
const underWay = {
  uploads: new Map<string, UnderWay>() as ReadonlyMap<string, UnderWay>,
  subs: new Set<() => void>(),
  listening: false,
};

function listenUnderWay(): void {
  if (underWay.listening) return;
  try {
    bridge().listen("file_progress", (raw) => {
      const p = parseProgress(raw);
      if (!p) return;
      underWay.uploads = followUnderWay(underWay.uploads, p, Date.now());
      for (const notify of [...underWay.subs]) notify();
    });
    underWay.listening = true;
  } catch (e) {
    console.error("Failed to listen to file_progress:", e);
  }
}

function subscribeUnderWay(notify: () => void) {
  underWay.subs.add(notify);
  return () => {
    underWay.subs.delete(notify);
  };
}

// The uploads still under way (neither ended nor silent for UPLOAD_SILENCE_MS), oldest first.
export function useUploadsUnderWay(): FileProgress[] {
  listenUnderWay();
  const uploads = useSyncExternalStore(subscribeUnderWay, () => underWay.uploads);
  const [, setLooked] = useState(0);
  const now = Date.now();
  // Looked at again when the next one would turn silent.
  const expiries = [...uploads.values()].map((u) => u.heard + UPLOAD_SILENCE_MS).filter((t) => t > now);
  const next = expiries.length > 0 ? Math.min(...expiries) : null;
  useEffect(() => {
    if (next === null) return;
    const id = setTimeout(() => setLooked((n) => n + 1), next - Date.now());
    return () => clearTimeout(id);
  }, [next]);
  return stillUnderWay(uploads, now);
}
