import { useCallback, useState } from "react";
import { bridge } from "../bridge";
import { useAction } from "../lib/action";
import type { FileProgress } from "../lib/schemas";
import { trackUpload } from "../lib/uploadTracker";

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
