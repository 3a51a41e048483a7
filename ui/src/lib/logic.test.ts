import { describe, expect, it, vi } from "vitest";
import { chooseBanner } from "./banner";
import { countdown, secondsUntil } from "./countdown";
import { DragDropRouter, type DropZone } from "./dragDrop";
import { followUnderWay, stillUnderWay, trackUpload } from "./uploadTracker";
import { baseName, extensionOf } from "./path";
import type { Contest } from "./schemas";
import type { DragDropEvent } from "../bridge";

const H = 3_600_000;
const NOW = new Date("2026-05-01T10:00:00Z");
const at = (offsetH: number) => new Date(NOW.getTime() + offsetH * H);
const contest = (name: string, entrance: number, start: number, end: number): Contest => ({
  id: name,
  name,
  entranceTime: at(entrance),
  startTime: at(start),
  endTime: at(end),
  fullscreen: false,
  code: false,
});

describe("chooseBanner", () => {
  it.each([
    ["nothing open", [contest("past", -5, -4, -1), contest("future", 1, 2, 3)], null],
    ["one in entrance", [contest("A", -1, 1, 2)], { name: "A", state: "entrance", range: true }],
    ["one started", [contest("A", -2, -1, 2)], { name: "A", state: "started", range: true }],
    [
      "entrance beats started",
      [contest("S", -2, -1, 2), contest("E", -1, 1, 3)],
      { name: "E", state: "entrance", range: true },
    ],
    ["both started", [contest("S", -2, -1, 2), contest("T", -3, -1, 2)], { name: null, state: "started", range: false }],
    [
      "two in entrance",
      [contest("E1", -1, 1, 2), contest("E2", -1, 1, 2), contest("S", -2, -1, 2)],
      { name: null, state: "entrance", range: false },
    ],
  ] as const)("%s", (_label, list, expected) => {
    const b = chooseBanner([...list], NOW);
    if (expected === null) return expect(b).toBeNull();
    expect(b?.name).toBe(expected.name);
    expect(b?.state).toBe(expected.state);
    expect(b?.range !== null).toBe(expected.range);
  });

  it("keeps a contest open through its end time and drops it right after", () => {
    const c = contest("A", -2, -1, 0);
    expect(chooseBanner([c], NOW)?.name).toBe("A");
    expect(chooseBanner([c], new Date(NOW.getTime() + 1))).toBeNull();
  });

  it("leaves out a contest with unreadable times instead of failing", () => {
    const broken = { ...contest("Broken", -1, 1, 2), endTime: new Date("later") };
    expect(chooseBanner([broken], NOW)).toBeNull();
    expect(chooseBanner([broken, contest("A", -1, 1, 2)], NOW)?.name).toBe("A");
  });

  it("gives the single entering contest's own times", () => {
    const b = chooseBanner([contest("S", -2, -1, 2), contest("E", -1, 1, 3)], NOW);
    expect(b?.range?.start.getTime()).toBe(at(1).getTime());
    expect(b?.range?.end.getTime()).toBe(at(3).getTime());
  });
});

describe("countdown", () => {
  it.each([
    [400, 1],
    [1, 1],
    [1000, 1],
    [1001, 2],
    [0, 0],
    [-1998, 0],
    [-1999, -1],
    [-3000, -2],
  ])("%d ms ahead gives %d", (d, s) => {
    expect(Object.is(secondsUntil(new Date(NOW.getTime() + d), NOW), s)).toBe(true);
  });

  it("derives the three values from the contest", () => {
    expect(countdown(contest("A", -1, 1, 2), NOW)).toEqual({ entranceDiff: -3599, startDiff: 3600, endDiff: 7200 });
  });

  it("an unreadable time is not a number rather than a throw", () => {
    expect(secondsUntil(new Date("x"), NOW)).toBeNaN();
  });
});

describe("paths", () => {
  it.each([
    ["/home/a/id.png", "png", "id.png"],
    ["/home/a/ID.PNG", "PNG", "ID.PNG"],
    ["/home/a.b/noext", "b/noext", "noext"],
    ["C:\\Users\\a\\scan.pdf", "pdf", "scan.pdf"],
    ["plain", null, "plain"],
  ])("%s", (p, ext, base) => {
    expect(extensionOf(p)).toBe(ext);
    expect(baseName(p)).toBe(base);
  });
});

class El {
  constructor(
    public name: string,
    public parent: El | null = null,
  ) {}
  contains(other: El): boolean {
    for (let e: El | null = other; e; e = e.parent) if (e === this) return true;
    return false;
  }
}

function setup() {
  let listener: ((e: DragDropEvent) => void) | null = null;
  const unsubscribe = vi.fn(() => {
    listener = null;
  });
  const subscribe = vi.fn((cb: (e: DragDropEvent) => void) => {
    listener = cb;
    return unsubscribe;
  });
  const a = new El("a");
  const aChild = new El("a-child", a);
  const b = new El("b");
  const outside = new El("outside");
  const byX: Record<number, El | null> = { 1: a, 2: aChild, 3: b, 4: outside, 5: null };
  const router = new DragDropRouter(subscribe, (x) => (byX[x] ?? null) as unknown as Element);
  const zone = (el: El) => {
    const z = { element: el as unknown as Element, onDrop: vi.fn(), onHover: vi.fn() } satisfies DropZone;
    return z;
  };
  const send = (kind: string, x = 0, paths: string[] = []) => listener?.({ kind, paths, position: { x, y: 0 } });
  return { router, subscribe, unsubscribe, zone, a, b, send, isListening: () => listener !== null };
}

describe("DragDropRouter", () => {
  it("subscribes with the first zone and ends with the last", () => {
    const s = setup();
    const off1 = s.router.register(s.zone(s.a));
    const off2 = s.router.register(s.zone(s.b));
    expect(s.subscribe).toHaveBeenCalledTimes(1);
    off1();
    expect(s.unsubscribe).not.toHaveBeenCalled();
    off2();
    expect(s.unsubscribe).toHaveBeenCalledTimes(1);
    expect(s.isListening()).toBe(false);
  });

  it("delivers a drop only to the zone under the pointer, including its children", () => {
    const s = setup();
    const za = s.zone(s.a);
    const zb = s.zone(s.b);
    s.router.register(za);
    s.router.register(zb);
    s.send("over", 2);
    expect(za.onHover).toHaveBeenLastCalledWith(true);
    s.send("over", 3);
    expect(za.onHover).toHaveBeenLastCalledWith(false);
    expect(zb.onHover).toHaveBeenLastCalledWith(true);
    s.send("drop", 3, ["/x/file.png", "/x/other.png"]);
    expect(zb.onDrop).toHaveBeenCalledWith(["/x/file.png", "/x/other.png"]);
    expect(zb.onHover).toHaveBeenLastCalledWith(false);
    expect(za.onDrop).not.toHaveBeenCalled();
  });

  it.each([
    ["outside every zone", ["over", 4]],
    ["no element at the position", ["over", 5]],
    ["after a leave", ["leave", 0]],
  ] as const)("ignores a drop %s", (_l, [kind, x]) => {
    const s = setup();
    const za = s.zone(s.a);
    s.router.register(za);
    s.send("over", 1);
    s.send(kind, x);
    expect(za.onHover).toHaveBeenLastCalledWith(false);
    s.send("drop", x, ["/f.png"]);
    expect(za.onDrop).not.toHaveBeenCalled();
  });

  it("forgets a hovered zone that unregisters", () => {
    const s = setup();
    const za = s.zone(s.a);
    const zb = s.zone(s.b);
    const offA = s.router.register(za);
    s.router.register(zb);
    s.send("over", 1);
    offA();
    s.send("drop", 1, ["/f.png"]);
    expect(za.onDrop).not.toHaveBeenCalled();
    expect(zb.onDrop).not.toHaveBeenCalled();
  });
});

describe("trackUpload", () => {
  function harness() {
    const listeners = new Map<string, (p: unknown) => void>();
    const frames: (() => void)[] = [];
    const listen = (ev: string, cb: (p: unknown) => void) => {
      listeners.set(ev, cb);
      return () => listeners.delete(ev);
    };
    const shown: unknown[] = [];
    const emit = (p: unknown) => listeners.get("file_progress")?.(p);
    const flush = () => frames.splice(0).forEach((f) => f());
    return { listen, frames, shown, emit, flush, listeners, nextFrame: (cb: () => void) => frames.push(cb) };
  }

  it("shows only the tracked upload's progress, on the next frame, and clears at the end", async () => {
    const h = harness();
    let finish!: (v: string) => void;
    const run = trackUpload(h.listen, h.nextFrame, (p) => h.shown.push(p), () => new Promise<string>((r) => (finish = r)));
    h.emit({ fileId: "other", status: "UPLOADING", progress: 0.9 });
    h.emit({ fileId: "mine", status: "PENDING", progress: 0 });
    h.emit({ fileId: "second", status: "PENDING", progress: 0 });
    h.emit({ fileId: "mine", status: "UPLOADING", progress: 0.5 });
    h.emit({ fileId: "mine", status: "UPLOADING", progress: "bad" });
    expect(h.shown).toEqual([]);
    h.flush();
    expect(h.shown).toEqual([
      { fileId: "mine", status: "PENDING", progress: 0 },
      { fileId: "mine", status: "UPLOADING", progress: 0.5 },
    ]);
    finish("ok");
    await expect(run).resolves.toBe("ok");
    expect(h.shown.at(-1)).toBeNull();
    expect(h.listeners.size).toBe(0);
    h.emit({ fileId: "mine", status: "COMPLETED", progress: 1 });
    h.flush();
    expect(h.shown.at(-1)).toBeNull();
  });

  it("ends the subscription and clears the progress when the upload fails", async () => {
    const h = harness();
    const run = trackUpload(h.listen, h.nextFrame, (p) => h.shown.push(p), async () => {
      h.emit({ fileId: "mine", status: "PENDING", progress: 0 });
      throw { message: "BAD_REQUEST", args: [] };
    });
    await expect(run).rejects.toEqual({ message: "BAD_REQUEST", args: [] });
    h.flush();
    expect(h.shown).toEqual([null]);
    expect(h.listeners.size).toBe(0);
  });

  it("follows a command that returns before its transfer ends: COMPLETED resolves; ERROR and silence reject", async () => {
    const start = (h: ReturnType<typeof harness>, silenceMs = 120_000) =>
      trackUpload(
        h.listen,
        h.nextFrame,
        (p) => h.shown.push(p),
        async () => {
          h.emit({ fileId: "mine", status: "PENDING", progress: 0 });
          return "sent";
        },
        true,
        silenceMs,
      );
    const done = harness();
    let settled = false;
    const ok = start(done).finally(() => (settled = true));
    await Promise.resolve();
    done.emit({ fileId: "other", status: "COMPLETED", progress: 1 });
    done.emit({ fileId: "mine", status: "UPLOADING", progress: 0.5 });
    await new Promise((r) => setTimeout(r, 10));
    expect(settled).toBe(false);
    done.emit({ fileId: "mine", status: "COMPLETED", progress: 1 });
    await expect(ok).resolves.toBe("sent");
    expect(done.listeners.size).toBe(0);

    const failed = harness();
    const bad = start(failed);
    await Promise.resolve();
    failed.emit({ fileId: "mine", status: "ERROR", progress: 0.3 });
    await expect(bad).rejects.toEqual({ message: "UPLOAD_FAILED", args: [] });

    // A transfer whose events stop is not taken for sent: the card shows the failure and is free.
    const silent = harness();
    await expect(start(silent, 20)).rejects.toEqual({ message: "UPLOAD_FAILED", args: [] });
    expect(silent.listeners.size).toBe(0);
    expect(silent.shown.at(-1)).toBeNull();

    // Events keep a slow transfer alive past the silence limit.
    const slow = harness();
    const alive = start(slow, 60);
    for (let i = 0; i < 4; i++) {
      await new Promise((r) => setTimeout(r, 30));
      slow.emit({ fileId: "mine", status: "UPLOADING", progress: i / 4 });
    }
    slow.emit({ fileId: "mine", status: "COMPLETED", progress: 1 });
    await expect(alive).resolves.toBe("sent");
  });

  it("two cards started at the same moment each follow their own transfer", async () => {
    // One event source for both, as in one window.
    const subs = new Set<(p: unknown) => void>();
    const listen = (_ev: string, cb: (p: unknown) => void) => {
      subs.add(cb);
      return () => subs.delete(cb);
    };
    const emit = (p: unknown) => [...subs].forEach((cb) => cb(p));
    const invoked: string[] = [];
    const card = (name: string) => {
      const shown: unknown[] = [];
      let finish!: (v: string) => void;
      const run = trackUpload(
        listen,
        (cb) => cb(),
        (p) => shown.push(p),
        () => {
          invoked.push(name);
          return new Promise<string>((r) => (finish = r));
        },
        true,
      );
      return { shown, run, finish: (v: string) => finish(v) };
    };
    const a = card("a");
    const b = card("b");
    await new Promise((r) => setTimeout(r, 0));
    // The second command waits until the first one's upload is known.
    expect(invoked).toEqual(["a"]);
    emit({ fileId: "file-a", status: "PENDING", progress: 0 });
    await new Promise((r) => setTimeout(r, 0));
    expect(invoked).toEqual(["a", "b"]);
    emit({ fileId: "file-b", status: "PENDING", progress: 0 });
    a.finish("sub-a");
    b.finish("sub-b");
    emit({ fileId: "file-b", status: "UPLOADING", progress: 0.5 });
    emit({ fileId: "file-a", status: "COMPLETED", progress: 1 });
    await expect(a.run).resolves.toBe("sub-a");
    emit({ fileId: "file-b", status: "ERROR", progress: 0 });
    await expect(b.run).rejects.toEqual({ message: "UPLOAD_FAILED", args: [] });
    const ids = (shown: unknown[]) => new Set(shown.filter((p) => p !== null).map((p) => (p as { fileId: string }).fileId));
    expect(ids(a.shown)).toEqual(new Set(["file-a"]));
    expect(ids(b.shown)).toEqual(new Set(["file-b"]));
    expect(subs.size).toBe(0);
  });

  it("a command that fails before its upload is known passes the turn on", async () => {
    const subs = new Set<(p: unknown) => void>();
    const listen = (_ev: string, cb: (p: unknown) => void) => {
      subs.add(cb);
      return () => subs.delete(cb);
    };
    let refuse!: (e: unknown) => void;
    const first = trackUpload(listen, (cb) => cb(), () => {}, () => new Promise<string>((_, rej) => (refuse = rej)), true);
    const shown: unknown[] = [];
    const second = trackUpload(listen, (cb) => cb(), (p) => shown.push(p), async () => "sent", true);
    refuse({ message: "BAD_REQUEST", args: [] });
    await expect(first).rejects.toEqual({ message: "BAD_REQUEST", args: [] });
    await expect(second).resolves.toBe("sent");
  });
});

describe("uploads under way", () => {
  it("holds each upload from its first event to its end or its silence", () => {
    let m = followUnderWay(new Map(), { fileId: "a", status: "PENDING", progress: 0 }, 0);
    m = followUnderWay(m, { fileId: "b", status: "PENDING", progress: 0 }, 10);
    m = followUnderWay(m, { fileId: "a", status: "UPLOADING", progress: 0.4 }, 20);
    expect(stillUnderWay(m, 30, 100)).toEqual([
      { fileId: "a", status: "UPLOADING", progress: 0.4 },
      { fileId: "b", status: "PENDING", progress: 0 },
    ]);
    // Silent since 10: no longer counted at 110.
    expect(stillUnderWay(m, 110, 100).map((p) => p.fileId)).toEqual(["a"]);
    m = followUnderWay(m, { fileId: "a", status: "COMPLETED", progress: 1 }, 40);
    m = followUnderWay(m, { fileId: "b", status: "ERROR", progress: 0 }, 40);
    expect(stillUnderWay(m, 50, 100)).toEqual([]);
  });
});
