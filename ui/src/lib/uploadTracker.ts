import { fileProgressSchema, type FileProgress } from "./schemas";

export type Listen = (event: string, cb: (payload: unknown) => void) => () => void;
export type NextFrame = (cb: () => void) => void;

// Follows one upload's "file_progress" events while `upload` runs: the first PENDING payload
// picks the file; payloads of other files never move the shown progress.
//
// With `follow`, a command that returns before its transfer ends (a file answer) is followed on
// to the transfer's end: COMPLETED resolves, ERROR rejects with UPLOAD_FAILED, so a file that never
// reached the storage is not shown as answered in silence.
export async function trackUpload<T>(
  listen: Listen,
  nextFrame: NextFrame,
  onProgress: (p: FileProgress | null) => void,
  upload: () => Promise<T>,
  follow = false,
  quietMs = 120_000,
): Promise<T> {
  let tracked: string | null = null;
  let active = true;
  let final: FileProgress["status"] | null = null;
  let onFinal: (() => void) | null = null;
  let quiet: (() => void) | null = null;
  const unlisten = listen("file_progress", (raw) => {
    const parsed = fileProgressSchema.safeParse(raw);
    if (!parsed.success) {
      console.error("Dropped file_progress payload:", parsed.error);
      return;
    }
    const p = parsed.data;
    if (p.status === "PENDING" && tracked === null) tracked = p.fileId;
    if (p.fileId === tracked) {
      if (p.status === "COMPLETED" || p.status === "ERROR") {
        final = p.status;
        onFinal?.();
      } else quiet?.();
    }
    nextFrame(() => {
      if (active && tracked !== null && p.fileId === tracked) onProgress(p);
    });
  });
  try {
    const value = await upload();
    if (follow && tracked !== null) {
      // A transfer that goes quiet gives the card back rather than keep it busy for good.
      if (final === null) {
        await new Promise<void>((resolve) => {
          let timer = setTimeout(resolve, quietMs);
          quiet = () => {
            clearTimeout(timer);
            timer = setTimeout(resolve, quietMs);
          };
          onFinal = () => {
            clearTimeout(timer);
            resolve();
          };
        });
      }
      if (final === "ERROR") throw { message: "UPLOAD_FAILED", args: [] };
    }
    return value;
  } finally {
    active = false;
    unlisten();
    onProgress(null);
  }
}
