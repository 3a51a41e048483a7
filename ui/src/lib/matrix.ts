// The banner screen's animated background as a model: what every cell shows and which cells
// changed on a frame, so the canvas redraws only those.

export const CHARS = [..."ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$&*()-_+=/[]{};:<>.,0123456789"];
export const PALETTES = {
  dark: ["#2b4539", "#61dca3", "#61b3dc"],
  light: ["#2b4539", "#2a4253", "#61dca3"],
} as const;
export const CELL_W = 10;
export const CELL_H = 20;
export const CHANGE_EVERY_MS = 50;
export const CHANGE_SHARE = 0.05;
export const STEP = 0.05;

export type Rgb = readonly [number, number, number];

export interface Cell {
  ch: string;
  from: Rgb;
  color: Rgb;
  to: Rgb;
  t: number;
}

export interface Matrix {
  cols: number;
  rows: number;
  cells: Cell[];
  palette: Rgb[];
  last: number | null; // time of the last change
  moving: Set<number>; // cells still on their way to their target colour
}

export const hex = (h: string): Rgb => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as unknown as Rgb;
export const css = (c: Rgb) => `rgb(${c[0]},${c[1]},${c[2]})`;
const same = (a: Rgb, b: Rgb) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
const pick = <T>(list: readonly T[], random: () => number) => list[Math.floor(random() * list.length)];

export function gridSize(width: number, height: number): { cols: number; rows: number } {
  return { cols: Math.ceil(width / CELL_W), rows: Math.ceil(height / CELL_H) };
}

export function createMatrix(cols: number, rows: number, palette: readonly string[], random = Math.random): Matrix {
  const colours = palette.map(hex);
  const cells = Array.from({ length: cols * rows }, () => {
    const c = pick(colours, random);
    return { ch: pick(CHARS, random), from: c, color: c, to: c, t: 1 };
  });
  return { cols, rows, cells, palette: colours, last: null, moving: new Set() };
}

// Advances one animation frame at `now` (ms) and returns the indices of the cells whose
// character or colour changed: the only ones the canvas has to draw again. Only the cells on
// their way to a new colour are visited.
export function step(m: Matrix, now: number, random = Math.random): number[] {
  const dirty = new Set<number>();
  if (m.cells.length > 0 && (m.last === null || now - m.last >= CHANGE_EVERY_MS)) {
    m.last = now;
    const n = Math.max(1, Math.floor(m.cells.length * CHANGE_SHARE));
    for (let k = 0; k < n; k++) {
      const i = Math.floor(random() * m.cells.length);
      const c = m.cells[i];
      const ch = pick(CHARS, random);
      if (ch !== c.ch) dirty.add(i);
      c.ch = ch;
      c.from = c.color;
      c.to = pick(m.palette, random);
      c.t = 0;
      m.moving.add(i);
    }
  }
  for (const i of m.moving) {
    const c = m.cells[i];
    if (same(c.color, c.to)) {
      c.t = 1;
      m.moving.delete(i);
      continue;
    }
    c.t = Math.min(1, c.t + STEP);
    const r = Math.round(c.from[0] + (c.to[0] - c.from[0]) * c.t);
    const g = Math.round(c.from[1] + (c.to[1] - c.from[1]) * c.t);
    const b = Math.round(c.from[2] + (c.to[2] - c.from[2]) * c.t);
    if (r !== c.color[0] || g !== c.color[1] || b !== c.color[2]) {
      c.color = [r, g, b];
      dirty.add(i);
    }
    if (c.t >= 1) m.moving.delete(i);
  }
  return [...dirty].sort((a, b) => a - b);
}

// The top share of the canvas that the gradient covers fully.
export const COVERED_TOP = 0.15;

// The rows a candidate can see: not wholly under the opaque top of the gradient nor under the
// opaque card that starts at `coverTop` (canvas pixels; the height when there is none). Drawing
// only these keeps each frame's repaint to the part of the screen that shows it.
export function visibleRows(rows: number, height: number, coverTop = height): { first: number; end: number } {
  const first = Math.min(rows, Math.floor((COVERED_TOP * height) / CELL_H));
  const end = Math.max(first, Math.min(rows, Math.ceil(Math.max(0, coverTop) / CELL_H)));
  return { first, end };
}
