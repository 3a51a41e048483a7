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
// How far a colour moves per frame at 60 frames a second.
export const STEP = 0.05;
export const STEP_FRAME_MS = 1000 / 60;
// Each painted frame of a software-rendered web view costs a repaint of the whole banner, so the
// rate sets what an idle login window costs: about 12 frames a second are painted, each moving as
// far as the 60-a-second frames it stands for (and making the changes due in that time), so
// colours and characters change at the same speed per second.
export const FRAME_MS = 1000 / 12;
// A frame due at 83 ms is taken at the display frame nearest to it (half a 60 Hz frame early).
export const FRAME_SLACK_MS = 8;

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
  painted: number | null; // time of the last painted frame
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
  return { cols, rows, cells, palette: colours, last: null, painted: null, moving: new Set() };
}

// The changes one painted frame stands for at most.
const MAX_CHANGES = Math.ceil(FRAME_MS / CHANGE_EVERY_MS);

const due = (since: number | null, now: number, every: number) => since === null || now - since >= every - FRAME_SLACK_MS;

// Whether a display frame at `now` (ms) is one to paint.
export const frameDue = (m: Matrix, now: number) => due(m.painted, now, FRAME_MS);

// Advances the animation to `now` (ms) and returns the indices of the cells whose character or
// colour changed: the only ones the canvas has to draw again. A frame that is not due yet
// changes nothing. Only the cells on their way to a new colour are visited.
export function step(m: Matrix, now: number, random = Math.random): number[] {
  if (!frameDue(m, now)) return [];
  // The first frame moves as far as one frame at 60 a second.
  const frames = m.painted === null ? 1 : (now - m.painted) / STEP_FRAME_MS;
  m.painted = now;
  const dirty = new Set<number>();
  if (m.cells.length > 0 && due(m.last, now, CHANGE_EVERY_MS)) {
    // One change per 50 ms gone by, as at 60 frames a second; the remainder is carried to the
    // next frame. After a pause (a late frame, a page shown again) at most a frame's worth.
    const owed = m.last === null ? 1 : Math.floor((now - m.last + FRAME_SLACK_MS) / CHANGE_EVERY_MS);
    const changes = Math.min(owed, MAX_CHANGES);
    m.last = m.last === null || owed > MAX_CHANGES ? now : m.last + changes * CHANGE_EVERY_MS;
    const n = changes * Math.max(1, Math.floor(m.cells.length * CHANGE_SHARE));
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
    c.t = Math.min(1, c.t + STEP * frames);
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

// Display frames and timers. `now` is the clock of the frames' times.
export interface FrameSource {
  request(cb: (now: number) => void): number;
  cancel(id: number): void;
  after(ms: number, cb: () => void): number;
  clear(id: number): void;
  now(): number;
}

// Runs the animation of one matrix: the whole grid is drawn when the matrix is set, then only
// the cells each painted frame changed. Between painted frames the loop sleeps on a timer and
// asks for a display frame only when the next one is nearly due: a display frame asked for is
// a rendering pass of the page even when nothing is drawn. A still banner (the system asks for
// reduced motion) is drawn once and asks for nothing; a stopped one (hidden page) neither.
export class MatrixLoop {
  private frame = 0;
  private timer = 0;
  private running = false;
  // Called on each painted frame, for what else on the page moves with the banner.
  painted?: (now: number) => void;

  constructor(
    private matrix: Matrix,
    private readonly draw: (cells: Iterable<number>) => void,
    private readonly frames: FrameSource,
    private readonly still: boolean,
    private readonly random: () => number = Math.random,
  ) {}

  get current(): Matrix {
    return this.matrix;
  }

  // A new grid (built, or rebuilt after a resize), drawn whole at once.
  set(matrix: Matrix): void {
    this.matrix = matrix;
    this.draw(matrix.cells.keys());
  }

  start(): void {
    this.running = true;
    if (!this.still && !this.frame && !this.timer) this.frame = this.frames.request(this.tick);
  }

  stop(): void {
    this.running = false;
    if (this.frame) this.frames.cancel(this.frame);
    if (this.timer) this.frames.clear(this.timer);
    this.frame = 0;
    this.timer = 0;
  }

  private readonly tick = (now: number) => {
    this.frame = 0;
    if (!this.running) return;
    if (!frameDue(this.matrix, now)) {
      this.frame = this.frames.request(this.tick);
      return;
    }
    const dirty = step(this.matrix, now, this.random);
    if (dirty.length > 0) this.draw(dirty);
    this.painted?.(now);
    const wait = FRAME_MS - FRAME_SLACK_MS - (this.frames.now() - now);
    this.timer = this.frames.after(Math.max(0, wait), this.wake);
  };

  private readonly wake = () => {
    this.timer = 0;
    if (this.running) this.frame = this.frames.request(this.tick);
  };
}

// The banner's state dot fades to half and back over 2 s in 20 steps, changed only on the
// banner's painted frames: each rendering pass of a software-rendered page costs about as much
// whatever it changes, so the dot must not have passes of its own.
export const PULSE_MS = 2000;
export const PULSE_STEPS = 20;

// The dot's opacity at `now` (ms): 1, down to 0.5 halfway through the pulse, back to 1.
export function pulseOpacity(now: number): number {
  const step = Math.floor(now / (PULSE_MS / PULSE_STEPS)) % PULSE_STEPS;
  return 0.5 + 0.5 * Math.abs(1 - (2 * step) / PULSE_STEPS);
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
