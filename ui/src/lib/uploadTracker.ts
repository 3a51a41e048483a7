import { fileProgressSchema, type FileProgress } from "./schemas";

export type Listen = (event: string, cb: (payload: unknown) => void) => () => void;
export type NextFrame = (cb: () => void) => void;

// Follows one upload's "file_progress" events while `upload` runs: the first PENDING payload
// picks the file; payloads of other files never move the shown progress.
export async function trackUpload<T>(
  listen: Listen,
  nextFrame: NextFrame,
  onProgress: (p: FileProgress | null) => void,
  upload: () => Promise<T>,
): Promise<T> {
  let tracked: string | null = null;
  let active = true;
  const unlisten = listen("file_progress", (raw) => {
    const parsed = fileProgressSchema.safeParse(raw);
    if (!parsed.success) {
      console.error("Dropped file_progress payload:", parsed.error);
      return;
    }
    const p = parsed.data;
    if (p.status === "PENDING" && tracked === null) tracked = p.fileId;
    nextFrame(() => {
      if (active && tracked !== null && p.fileId === tracked) onProgress(p);
    });
  });
  try {
    return await upload();
  } finally {
    active = false;
    unlisten();
    onProgress(null);
  }
}
