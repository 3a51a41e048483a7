import { describe, expect, it } from "vitest";
import { CHANGE_EVERY_MS, CHARS, PALETTES, createMatrix, gridSize, hex, step, visibleRows, type Rgb } from "./matrix";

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

  it("changes 5% of the cells (at least one) every 50 ms and redraws only the cells that changed", () => {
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
    // One 0.05 step of the way from the start colour, rounded per channel.
    const from = hex("#2b4539");
    const to = hex("#2a4253");
    const at = (t: number) => from.map((v, k) => Math.round(v + (to[k] - v) * t));
    expect(m.cells[0].color).toEqual(at(0.05));
    // Before 50 ms have passed no cell is picked; only moving cells whose drawn colour changes.
    const untouched = m.cells.slice(5).map((c) => ({ ...c }));
    const next = step(m, 100 + CHANGE_EVERY_MS - 1, seq(0.5));
    expect(next.every((i) => i < 5)).toBe(true);
    expect(m.cells.slice(5)).toEqual(untouched);
    expect(m.cells[0].color).toEqual(at(0.1));
  });

  it("reaches the target in 20 frames and then stops moving", () => {
    const m = createMatrix(1, 1, ["#000000", "#ffffff"], seq(0));
    step(m, 100, seq(0, 0, 0.5));
    expect(m.cells[0].to).toEqual([255, 255, 255]);
    const colours: Rgb[] = [m.cells[0].color];
    for (let f = 1; f < 20; f++) {
      expect(step(m, 100 + f, seq(0))).toEqual([0]);
      colours.push(m.cells[0].color);
    }
    expect(colours[19]).toEqual([255, 255, 255]);
    let t = 0;
    const expected = colours.map(() => Math.round(255 * (t = Math.min(1, t + 0.05))));
    expect(colours.map((c) => c[0])).toEqual(expected);
    // At rest: nothing to draw until the next change.
    expect(step(m, 120, seq(0))).toEqual([]);
  });

  it("does not count a cell as changed when its new character and colour are what it shows", () => {
    const m = createMatrix(2, 1, ["#123456"], seq(0));
    expect(step(m, 100, seq(0))).toEqual([]);
    expect(m.cells[0].t).toBe(1);
    // A new character alone is a change.
    expect(step(m, 100 + CHANGE_EVERY_MS, seq(0, 0.5))).toEqual([0]);
  });
});
