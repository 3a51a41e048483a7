import { useEffect, useRef, useState, type RefObject } from "react";
import { CELL_H, CELL_W, CHARS, MatrixLoop, PALETTES, createMatrix, css, gridSize, visibleRows, type Cell, type Matrix } from "../../lib/matrix";
import { useSettings } from "../../providers/settings";

const FONT = '16px "JetBrains Mono", monospace';

// Every character drawn once, as an opaque mask, into one canvas that is never written again:
// a changed cell is a copy of its mask tinted in place, with no text rasterised per frame.
class GlyphAtlas {
  private readonly atlas = document.createElement("canvas");
  private readonly index = new Map<string, number>();
  constructor(private readonly ratio: number) {
    this.atlas.width = CHARS.length * CELL_W * ratio;
    this.atlas.height = CELL_H * ratio;
    const ctx = this.atlas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.font = FONT;
    ctx.textBaseline = "top";
    ctx.fillStyle = "#fff";
    CHARS.forEach((ch, i) => {
      ctx.save();
      ctx.beginPath();
      ctx.rect(i * CELL_W, 0, CELL_W, CELL_H);
      ctx.clip();
      ctx.fillText(ch, i * CELL_W, 0);
      ctx.restore();
      this.index.set(ch, i);
    });
  }

  // Draws the cells in two passes: the masks, then each cell's colour over its own mask only.
  draw(target: CanvasRenderingContext2D, cells: { cell: Cell; x: number; y: number }[]) {
    const r = this.ratio;
    for (const { cell, x, y } of cells) {
      target.clearRect(x, y, CELL_W, CELL_H);
      const i = this.index.get(cell.ch) ?? 0;
      target.drawImage(this.atlas, i * CELL_W * r, 0, CELL_W * r, CELL_H * r, x, y, CELL_W, CELL_H);
    }
    target.globalCompositeOperation = "source-atop";
    for (const { cell, x, y } of cells) {
      target.fillStyle = css(cell.color);
      target.fillRect(x, y, CELL_W, CELL_H);
    }
    target.globalCompositeOperation = "source-over";
  }
}

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

// Whether the system asks for reduced motion, following its changes.
function useReducedMotion(): boolean {
  const query = () => typeof matchMedia === "function" && matchMedia(REDUCED_MOTION).matches;
  const [reduced, setReduced] = useState(query);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const mq = matchMedia(REDUCED_MOTION);
    const onChange = () => setReduced(mq.matches);
    mq.addEventListener("change", onChange);
    onChange();
    return () => mq.removeEventListener("change", onChange);
  }, []);
  return reduced;
}

const displayFrames = {
  request: (cb: (now: number) => void) => requestAnimationFrame(cb),
  cancel: (id: number) => cancelAnimationFrame(id),
  after: (ms: number, cb: () => void) => window.setTimeout(cb, ms),
  clear: (id: number) => window.clearTimeout(id),
  now: () => performance.now(),
};

// `cover`: the opaque card laid over the bottom of the screen, if any; the cells under it are
// kept in the model but not drawn.
// `onPaint`: called on each painted frame (none for a still banner or a hidden page).
export function MatrixBackground({
  cover,
  onPaint,
}: {
  cover?: RefObject<HTMLElement | null>;
  onPaint?: (now: number) => void;
}) {
  const paintRef = useRef(onPaint);
  paintRef.current = onPaint;
  const canvas = useRef<HTMLCanvasElement>(null);
  const { theme } = useSettings();
  const still = useReducedMotion();
  const dark =
    theme === "dark" || (theme === null && typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const palette = dark ? PALETTES.dark : PALETTES.light;
    let glyphs: GlyphAtlas | null = null;
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;
    let live = true;
    let band = { first: 0, end: 0 };

    const drawCells = (indices: Iterable<number>) => {
      const matrix = loop.current;
      const list = [];
      for (const i of indices) {
        const row = Math.floor(i / matrix.cols);
        if (row < band.first || row >= band.end) continue;
        list.push({ cell: matrix.cells[i], x: (i % matrix.cols) * CELL_W, y: Math.floor(i / matrix.cols) * CELL_H });
      }
      if (list.length > 0) glyphs?.draw(ctx, list);
    };
    const build = () => {
      const ratio = window.devicePixelRatio || 1;
      const { width, height } = el.getBoundingClientRect();
      el.width = Math.round(width * ratio);
      el.height = Math.round(height * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      const { cols, rows } = gridSize(width, height);
      band = measureBand(rows);
      const paint = (matrix: Matrix) => {
        glyphs = new GlyphAtlas(ratio);
        ctx.clearRect(0, 0, width, height);
        loop.set(matrix);
      };
      paint(createMatrix(cols, rows, palette));
      // Glyphs drawn before the code font arrived are drawn again with it.
      void document.fonts?.load(FONT).then(() => {
        if (live) paint(loop.current);
      });
    };
    const measureBand = (rows: number) => {
      const { top, height } = el.getBoundingClientRect();
      const card = cover?.current?.getBoundingClientRect();
      return visibleRows(rows, height, card ? card.top - top : height);
    };
    // The card can change height without the window changing size: newly uncovered rows are drawn.
    const onCover = () => {
      const next = measureBand(loop.current.rows);
      if (next.first === band.first && next.end === band.end) return;
      band = next;
      drawCells(loop.current.cells.keys());
    };
    const loop = new MatrixLoop(createMatrix(0, 0, palette), drawCells, displayFrames, still);
    loop.painted = (now) => paintRef.current?.(now);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onCover) : null;
    if (cover?.current) observer?.observe(cover.current);
    // Nothing is drawn while the page cannot be seen (hidden or minimised window).
    const start = () => {
      if (!document.hidden) loop.start();
    };
    const stop = () => loop.stop();
    const onVisibility = () => (document.hidden ? stop() : start());
    const onResize = () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(build, 100);
    };
    build();
    start();
    window.addEventListener("resize", onResize);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      stop();
      observer?.disconnect();
      if (resizeTimer) clearTimeout(resizeTimer);
      window.removeEventListener("resize", onResize);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [dark, cover, still]);

  return (
    <div className="pointer-events-none absolute inset-0" aria-hidden>
      <canvas ref={canvas} data-testid="matrix" className="h-full w-full" />
      <div className="absolute inset-0 bg-linear-to-b from-card from-15% to-transparent" />
    </div>
  );
}
