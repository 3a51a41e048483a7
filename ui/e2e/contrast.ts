import type { Page } from "playwright-core";

// Every visible text node's colour against the colour behind it (the first opaque background
// up the tree, translucent ones blended in); returns the texts below 4.5:1. Disabled controls
// and placeholders are exempt, as in WCAG. With `within`, only the texts under the elements that
// selector finds (the toasts, which the page-wide check leaves to their own test).
export function checkContrast(page: Page, min = 4.5, within?: string): Promise<string[]> {
  return page.evaluate(([minimum, scope]) => {
    // Any CSS colour (Tailwind writes oklch) through a 1-pixel canvas.
    const ctx = document.createElement("canvas").getContext("2d", { willReadFrequently: true })!;
    const cache = new Map<string, number[]>();
    const parse = (c: string): number[] => {
      const hit = cache.get(c);
      if (hit) return hit;
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = c;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      const v = [d[0], d[1], d[2], d[3] / 255];
      cache.set(c, v);
      return v;
    };
    const blend = (top: number[], under: number[]): number[] => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
    };
    const lum = (c: number[]) => {
      const f = (x: number) => {
        const s = x / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
    };
    const background = (el: Element | null): number[] => {
      const layers: number[][] = [];
      for (let e = el; e; e = e.parentElement) {
        const bg = parse(getComputedStyle(e).backgroundColor);
        if (bg[3] > 0) layers.push(bg);
        if (bg[3] >= 1) break;
      }
      let c = [255, 255, 255, 1];
      for (let i = layers.length - 1; i >= 0; i--) c = blend(layers[i], c);
      return c;
    };
    const bad: string[] = [];
    const roots = scope ? [...document.querySelectorAll(scope)] : [document.body];
    const exempt = `[disabled], [aria-disabled=true], .katex, .monaco-editor, [aria-hidden=true]${scope ? "" : ", [data-sonner-toaster]"}`;
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const text = (n.textContent ?? "").trim();
        const el = n.parentElement;
        if (!text || !el) continue;
        if (el.closest(exempt)) continue;
        const rect = el.getBoundingClientRect();
        if (rect.width === 0 || rect.height === 0) continue;
        const style = getComputedStyle(el);
        if (style.visibility === "hidden" || Number(style.opacity) === 0) continue;
        let opacity = 1;
        for (let e: Element | null = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const under = background(el);
        const fg = parse(style.color);
        const shown = blend([fg[0], fg[1], fg[2], fg[3] * opacity], under);
        const a = lum(shown);
        const b = lum(under);
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        if (ratio < minimum) bad.push(`${text.slice(0, 40)} (${ratio.toFixed(2)}: ${style.color} on rgb(${under.slice(0, 3).map(Math.round).join(",")}))`);
      }
    }
    return bad;
  }, [min, within ?? null] as const);
}
