import { useEffect, useRef } from "react";
import { useSettings } from "../../providers/settings";

const CHARS = [..."ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$&*()-_+=/[]{};:<>.,0123456789"];
const PALETTES = {
  dark: ["#2b4539", "#61dca3", "#61b3dc"],
  light: ["#2b4539", "#2a4253", "#61dca3"],
};
const CELL_W = 10;
const CELL_H = 20;
const CHANGE_EVERY_MS = 50;
const STEP = 0.05;

type Rgb = [number, number, number];
const hex = (h: string): Rgb => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
const pick = <T,>(list: readonly T[]) => list[Math.floor(Math.random() * list.length)];

interface Cell {
  ch: string;
  from: Rgb;
  color: Rgb;
  to: Rgb;
  t: number;
}

export function MatrixBackground() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { theme } = useSettings();
  const dark =
    theme === "dark" || (theme === null && typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const palette = (dark ? PALETTES.dark : PALETTES.light).map(hex);
    let cells: Cell[] = [];
    let cols = 0;
    let frame = 0;
    let last = 0;
    let resizeTimer: ReturnType<typeof setTimeout> | null = null;

    const build = () => {
      const ratio = window.devicePixelRatio || 1;
      const { width, height } = el.getBoundingClientRect();
      el.width = Math.round(width * ratio);
      el.height = Math.round(height * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      cols = Math.ceil(width / CELL_W);
      const rows = Math.ceil(height / CELL_H);
      cells = Array.from({ length: cols * rows }, () => {
        const c = pick(palette);
        return { ch: pick(CHARS), from: c, color: c, to: c, t: 1 };
      });
      draw();
    };
    const draw = () => {
      ctx.clearRect(0, 0, el.width, el.height);
      ctx.font = '16px "JetBrains Mono", monospace';
      ctx.textBaseline = "top";
      cells.forEach((c, i) => {
        ctx.fillStyle = `rgb(${c.color.join(",")})`;
        ctx.fillText(c.ch, (i % cols) * CELL_W, Math.floor(i / cols) * CELL_H);
      });
    };
    const tick = (now: number) => {
      let dirty = false;
      if (now - last >= CHANGE_EVERY_MS && cells.length > 0) {
        last = now;
        const n = Math.max(1, Math.floor(cells.length * 0.05));
        for (let k = 0; k < n; k++) {
          const c = pick(cells);
          c.ch = pick(CHARS);
          c.from = c.color;
          c.to = pick(palette);
          c.t = 0;
        }
        dirty = true;
      }
      for (const c of cells) {
        if (c.t >= 1) continue;
        c.t = Math.min(1, c.t + STEP);
        c.color = c.from.map((v, i) => Math.round(v + (c.to[i] - v) * c.t)) as Rgb;
        dirty = true;
      }
      if (dirty) draw();
      frame = requestAnimationFrame(tick);
    };
    const onResize = () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(build, 100);
    };
    build();
    frame = requestAnimationFrame(tick);
    window.addEventListener("resize", onResize);
    return () => {
      cancelAnimationFrame(frame);
      if (resizeTimer) clearTimeout(resizeTimer);
      window.removeEventListener("resize", onResize);
    };
  }, [dark]);

  return (
    <div className="pointer-events-none absolute inset-0" aria-hidden>
      <canvas ref={canvas} className="h-full w-full" />
      <div className="absolute inset-0 bg-linear-to-b from-card from-15% to-transparent" />
    </div>
  );
}
