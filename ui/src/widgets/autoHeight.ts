import { useLayoutEffect, type RefObject } from "react";

// A text area as tall as its text, between `min` and `max` pixels. An empty one is `min` tall
// (its placeholder does not count), and the height is measured again whenever its width changes:
// a panel that gets its width after the first paint would otherwise leave a wrapped measure behind.
export function useAutoHeight(ref: RefObject<HTMLTextAreaElement | null>, text: string, min: number, max: number): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fit = () => {
      el.style.height = `${min}px`;
      el.style.height = `${text === "" ? min : Math.min(max, Math.max(min, el.scrollHeight))}px`;
    };
    fit();
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, text, min, max]);
}
