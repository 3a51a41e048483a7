import { describe, expect, it } from "vitest";
import {
  CHARS,
  FRAME_MS,
  FRAME_SLACK_MS,
  MatrixLoop,
  PALETTES,
  createMatrix,
  pulseOpacity,
  gridSize,
  hex,
  step,
  visibleRows,
} from "./matrix";

// A fixed sequence of "random" numbers, repeated.
const seq = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe("banner animation model", () => {
  it("divides the screen into 10 by 20 cells", () => {
    expect(gridSize(360, 404)).toEqual({ cols: 36, rows: 21 });
    expect(gridSize(0, 0)).toEqual({ cols: 0, rows: 0 });
  });

  it.each([
    // rows, height, top of the card: the rows not wholly under the gradient's opaque top or the card
    [22, 440, 310, { first: 3, end: 16 }], // 15% of 440 = 66 px: rows 0..2 end by 60 px; row 15 reaches 300..320
    [22, 440, 320, { first: 3, end: 16 }], // a row that ends where the card starts is drawn
    [22, 440, 321, { first: 3, end: 17 }], // one pixel of row 16 shows
    [22, 440, undefined, { first: 3, end: 22 }], // no card
    [22, 440, -10, { first: 3, end: 3 }], // the card covers everything
    [0, 0, 0, { first: 0, end: 0 }],
  ])("draws only the rows a candidate can see (%i rows, %i px, card at %s)", (rows, height, top, band) => {
    expect(visibleRows(rows, height, top)).toEqual(band);
  });

  it("changes 5% of the cells (at least one) on each painted frame and redraws only the cells that changed", () => {
    const m = createMatrix(10, 10, PALETTES.light, seq(0));
    // Every cell starts on the palette's first colour with the first character.
    expect(new Set(m.cells.map((c) => c.ch))).toEqual(new Set(["A"]));
    // Frame at 100 ms: cells 0..4 (picked by 0.0, 0.01, ...) get a new character and the second colour.
    const picks = [0, 0.05, 0.99 / 2, 0.01, 0.05, 0.99 / 2, 0.02, 0.05, 0.99 / 2, 0.03, 0.05, 0.99 / 2, 0.04, 0.05, 0.99 / 2];
    const dirty = step(m, 100, seq(...picks));
    expect(dirty).toEqual([0, 1, 2, 3, 4]);
    const ch = CHARS[Math.floor(0.05 * CHARS.length)];
    expect(m.cells.slice(0, 5).map((c) => c.ch)).toEqual([ch, ch, ch, ch, ch]);
    expect(m.cells[0].to).toEqual(hex("#2a4253"));
    // The first frame moves one 60-a-second step of the way from the start colour, rounded per channel.
    const from = hex("#2b4539");
    const to = hex("#2a4253");
    const at = (t: number) => from.map((v, k) => Math.round(v + (to[k] - v) * t));
    expect(m.cells[0].color).toEqual(at(0.05));
    // A display frame before the next painted one changes nothing at all.
    const before = structuredClone(m.cells);
    expect(step(m, 100 + FRAME_MS - FRAME_SLACK_MS - 1, seq(0.5))).toEqual([]);
    expect(m.cells).toEqual(before);
    // The next painted frame, five 60 Hz frames on (83 ms: one change due): five more cells, and
    // the moving ones five steps further.
    const next = step(m, 100 + 5 * (1000 / 60), seq(0.5, 0.05, 0));
    expect(next).toContain(50);
    expect(m.cells[0].color).toEqual(at(0.3));
  });

  it.each([
    // painted frames (ms), the changes each makes: one per 50 ms gone by, the rest carried
    [[0, 83.3, 166.7, 250, 333.3, 416.7, 500], [1, 1, 2, 2, 1, 2, 2]], // 12 a second: 20 changes a second, as at 60
    [[0, 100, 200, 300], [1, 2, 2, 2]], // frames 100 ms apart: two each
    [[0, 76.4, 152.8, 229.2, 305.6], [1, 1, 2, 1, 2]], // a 144 Hz display's frames (every eleventh)
    [[0, 1000, 1083.3, 1166.7], [1, 2, 1, 2]], // after a pause, at most a frame's worth, then in step again
  ])("makes the character changes due since the last painted frame (%j)", (frames, changes) => {
    // 16 cells: each change is one cell, three random numbers (cell, character, colour).
    const m = createMatrix(4, 4, PALETTES.dark, seq(0.3));
    let drawn = 0;
    const random = () => (drawn++, 0.5);
    const made = frames.map((now) => {
      drawn = 0;
      step(m, now, random);
      return drawn / 3;
    });
    expect(made).toEqual(changes);
  });

  it.each([
    // display frames (ms), the ones painted: about 12 a second whatever the display's rate
    [[0, 16.7, 33.3, 50, 66.7, 83.3, 100, 116.7, 133.3, 150, 166.7], [0, 83.3, 166.7]], // 60 Hz: every fifth
    [[0, 6.9, 62.5, 69.4, 76.4, 83.3, 145.8, 152.8], [0, 76.4, 152.8]], // 144 Hz: from 75 ms on
    [[0, 30, 200, 230, 260, 300], [0, 200, 300]], // a slow display: every frame 75 ms or more after the last
  ])("paints a frame only 83 ms after the last, less half a display frame (%j)", (frames, painted) => {
    const m = createMatrix(4, 4, PALETTES.dark, seq(0.3, 0.7));
    const drawn = frames.filter((now) => {
      const before = m.painted;
      step(m, now, seq(0.3, 0.7));
      return m.painted !== before;
    });
    expect(drawn).toEqual(painted);
  });

  it.each([
    // frames 83 ms apart: the same colours at the same times as 60 frames a second
    [1000 / 12, [0.05, 0.3, 0.55, 0.8, 1]],
    // a frame that comes late moves as far as the time it stands for
    [100, [0.05, 0.35, 0.65, 0.95, 1]],
  ])("moves colours at the same speed per second as 60 frames a second (frames %i ms apart)", (gap, ts) => {
    const m = createMatrix(1, 1, ["#000000", "#ffffff"], seq(0));
    step(m, 0, seq(0, 0, 0.5));
    const moved = [m.cells[0].t];
    for (let f = 1; f < ts.length; f++) {
      m.last = f * gap; // no new change lands on the cell
      step(m, f * gap, seq(0));
      moved.push(m.cells[0].t);
    }
    moved.forEach((t, i) => expect(t).toBeCloseTo(ts[i], 9));
    expect(m.cells[0].color).toEqual([255, 255, 255]);
    // At rest: nothing to draw until the next change.
    m.last = ts.length * gap;
    expect(step(m, ts.length * gap, seq(0))).toEqual([]);
  });
});

it.each([
  // ms, the state dot's opacity: 20 steps of 100 ms, half at 1 s
  [0, 1],
  [99, 1],
  [100, 0.95],
  [500, 0.75],
  [1000, 0.5],
  [1500, 0.75],
  [1950, 0.95],
  [2000, 1],
])("the state dot's pulse at %i ms: opacity %d", (now, opacity) => {
  expect(pulseOpacity(now)).toBeCloseTo(opacity, 9);
});

describe("banner animation loop", () => {
  // A display at `hz` with timers, run on demand: `run(until)` plays its frames and timers in
  // time order up to `until` ms.
  function display(hz: number) {
    let next = 1;
    let now = 0;
    let frame = 0;
    const frames = new Map<number, (now: number) => void>();
    const timers = new Map<number, { at: number; cb: () => void }>();
    const d = {
      requested: 0,
      pending: () => frames.size + timers.size,
      source: {
        request: (cb: (now: number) => void) => {
          d.requested++;
          frames.set(next, cb);
          return next++;
        },
        cancel: (id: number) => void frames.delete(id),
        after: (ms: number, cb: () => void) => {
          timers.set(next, { at: now + ms, cb });
          return next++;
        },
        clear: (id: number) => void timers.delete(id),
        now: () => now,
      },
      run(until: number) {
        for (;;) {
          const nextFrame = frame * (1000 / hz);
          const timer = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
          if (timer && timer[1].at <= nextFrame) {
            if (timer[1].at > until) return;
            now = Math.max(now, timer[1].at);
            timers.delete(timer[0]);
            timer[1].cb();
            continue;
          }
          if (nextFrame > until) return;
          now = nextFrame;
          frame++;
          const due = [...frames.values()];
          frames.clear();
          for (const cb of due) cb(now);
        }
      },
    };
    return d;
  }
  const setup = (still: boolean) => {
    const d = display(60);
    const draws: number[][] = [];
    let x = 7;
    const random = () => (x = (x * 48271) % 2147483647) / 2147483647;
    const m = createMatrix(20, 20, PALETTES.dark, random);
    const loop = new MatrixLoop(m, (cells) => draws.push([...cells]), d.source, still, random);
    const painted: number[] = [];
    loop.painted = (now) => painted.push(now);
    loop.set(m);
    return { d, draws, loop, painted };
  };

  it("draws the whole grid, then about 12 frames a second on a 60 Hz display", () => {
    const { d, draws, loop, painted } = setup(false);
    loop.start();
    d.run(1010);
    expect(draws[0]).toHaveLength(400);
    // 13 painted frames (every fifth display frame, 0 to 1000 ms), and only those display
    // frames asked for: the loop sleeps on a timer in between.
    expect(draws.length - 1).toBe(13);
    expect(d.requested).toBe(13);
    // What moves with the banner moves on those frames only.
    expect(painted.map(Math.round)).toEqual([0, 83, 167, 250, 333, 417, 500, 583, 667, 750, 833, 917, 1000]);
    loop.stop();
    expect(d.pending()).toBe(0);
  });

  it("draws a still banner once and asks for no frames when the system asks for reduced motion", () => {
    const { d, draws, loop, painted } = setup(true);
    loop.start();
    d.run(1000);
    expect(draws).toHaveLength(1);
    expect(painted).toEqual([]);
    expect(draws[0]).toHaveLength(400);
    expect(d.requested).toBe(0);
    // A new grid (a resize) is drawn once too.
    loop.set(createMatrix(2, 2, PALETTES.dark, seq(0)));
    d.run(2000);
    expect(draws).toHaveLength(2);
    expect(d.requested).toBe(0);
  });
});
