import { fileProgressSchema, type FileProgress } from "./schemas";

export type Listen = (event: string, cb: (payload: unknown) => void) => () => void;
export type NextFrame = (cb: () => void) => void;

// A transfer whose events stop for this long has failed, as far as the window can tell: longer
// than any quiet step of a working upload (the wait for its address, a stall, the confirmation
// retried across a reconnection).
export const UPLOAD_SILENCE_MS = 120_000;

// "file_progress" names the upload only by a file identifier that the command does not return:
// an upload takes as its own the first PENDING that arrives while it alone may claim one. Claims
// take turns, each from its command's call until its PENDING or the command's end, so two uploads
// started at the same moment never take each other's transfer. A turn that sees no PENDING for
// this long passes on (its upload then follows nothing), so one stuck command holds no other.
export const CLAIM_TURN_MS = 10_000;
const turns: (() => void)[] = [];
let claiming = false;

function takeTurn(): Promise<void> | null {
  if (!claiming) {
    claiming = true;
    return null;
  }
  return new Promise((resolve) => turns.push(resolve));
}

function passTurn(): void {
  const next = turns.shift();
  if (next) next();
  else claiming = false;
}

function parseProgress(raw: unknown): FileProgress | null {
  const parsed = fileProgressSchema.safeParse(raw);
  if (parsed.success) return parsed.data;
  console.error("Dropped file_progress payload:", parsed.error);
  return null;
}

// Follows one upload's "file_progress" events while `upload` runs: the PENDING claimed in its
// turn picks the file; payloads of other files never move the shown progress.
//
// With `follow`, a command that returns before its transfer ends (a file answer) is followed on
// to the transfer's end: COMPLETED resolves; ERROR, or no event for `silenceMs`, rejects with
// UPLOAD_FAILED, so a file that never reached the storage is not shown as answered.
export async function trackUpload<T>(
  listen: Listen,
  nextFrame: NextFrame,
  onProgress: (p: FileProgress | null) => void,
  upload: () => Promise<T>,
  follow = false,
  silenceMs = UPLOAD_SILENCE_MS,
): Promise<T> {
  let tracked: string | null = null;
  let mayClaim = false;
  let turnHeld = false;
  let turnTimer: ReturnType<typeof setTimeout> | undefined;
  const endTurn = () => {
    if (!turnHeld) return;
    turnHeld = false;
    clearTimeout(turnTimer);
    passTurn();
  };
  let active = true;
  let final: FileProgress["status"] | null = null;
  let onEvent: (() => void) | null = null;
  const unlisten = listen("file_progress", (raw) => {
    const p = parseProgress(raw);
    if (!p) return;
    if (p.status === "PENDING" && tracked === null && mayClaim) {
      tracked = p.fileId;
      endTurn();
    }
    if (p.fileId !== tracked) return;
    if (p.status === "COMPLETED" || p.status === "ERROR") final = p.status;
    onEvent?.();
    nextFrame(() => {
      if (active) onProgress(p);
    });
  });
  try {
    const waiting = takeTurn();
    turnHeld = true;
    if (waiting) await waiting;
    mayClaim = true;
    turnTimer = setTimeout(() => {
      mayClaim = false;
      endTurn();
    }, CLAIM_TURN_MS);
    let value: T;
    try {
      value = await upload();
    } finally {
      mayClaim = false;
      endTurn();
    }
    if (follow && tracked !== null) {
      if (final === null) {
        final = await new Promise<FileProgress["status"] | "SILENT">((resolve) => {
          let timer = setTimeout(() => resolve("SILENT"), silenceMs);
          onEvent = () => {
            clearTimeout(timer);
            if (final !== null) resolve(final);
            else timer = setTimeout(() => resolve("SILENT"), silenceMs);
          };
        }).then((s) => (s === "SILENT" ? "ERROR" : s));
      }
      if (final === "ERROR") throw { message: "UPLOAD_FAILED", args: [] };
    }
    return value;
  } finally {
    endTurn();
    active = false;
    unlisten();
    onProgress(null);
  }
}

// The uploads under way as a window hears of them, by file identifier, each with when it was
// last heard of; one that ended, or went silent, is no longer under way.
export interface UnderWay {
  progress: FileProgress;
  heard: number;
}

export function followUnderWay(
  current: ReadonlyMap<string, UnderWay>,
  p: FileProgress,
  now: number,
): Map<string, UnderWay> {
  const next = new Map(current);
  if (p.status === "COMPLETED" || p.status === "ERROR") next.delete(p.fileId);
  else next.set(p.fileId, { progress: p, heard: now });
  return next;
}

export function stillUnderWay(
  current: ReadonlyMap<string, UnderWay>,
  now: number,
  silenceMs = UPLOAD_SILENCE_MS,
): FileProgress[] {
  return [...current.values()].filter((u) => now - u.heard < silenceMs).map((u) => u.progress);
}

export { parseProgress };
