import { useEffect, useRef, type ReactNode } from "react";
import { bridge } from "../bridge";

// Sizes the window to its content (plus whatever the shell adds outside the page), then shows it.
export function ContentSized({
  children,
  center = false,
  show = true,
  focus = false,
}: {
  children: ReactNode;
  center?: boolean;
  show?: boolean;
  focus?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let shown = false;
    let cancelled = false;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const fit = async () => {
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) {
        // Not laid out yet: a hidden window gets no observer callbacks, so look again shortly.
        if (!shown && !cancelled) retry = setTimeout(() => void fit(), 100);
        return;
      }
      const w = bridge().window;
      try {
        const [inner, scale] = await Promise.all([w.innerSize(), w.scaleFactor()]);
        const extra = Math.max(0, inner.height / (scale || 1) - window.innerHeight);
        if (cancelled) return;
        await w.setSize(Math.ceil(rect.width), Math.ceil(rect.height + extra));
        if (center) await w.center();
        if (show && !shown) {
          shown = true;
          await w.show();
        }
        if (focus) await w.setFocus();
      } catch (e) {
        console.error("Failed to size the window:", e);
      }
    };
    // A hidden web view runs no ResizeObserver callbacks, and the window stays hidden until it
    // is shown here: measure once now, and follow later changes through the observer.
    const observer = new ResizeObserver(() => void fit());
    observer.observe(el);
    void fit();
    return () => {
      cancelled = true;
      clearTimeout(retry);
      observer.disconnect();
    };
  }, [center, show, focus]);
  return (
    <div ref={box} className="w-max">
      {children}
    </div>
  );
}
