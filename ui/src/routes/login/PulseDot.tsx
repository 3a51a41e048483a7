import { useEffect, useRef } from "react";
import { useReducedMotion } from "./MatrixBackground";

// The banner's state dot fades to half and back over 2 s, in 20 steps from a timer. A CSS
// animation, even in steps, has a software-rendered page rendered at every display frame.
export const PULSE_MS = 2000;
export const PULSE_STEPS = 20;

// The dot's opacity at `step` of the pulse: 1, down to 0.5 halfway, back to 1.
export const pulseOpacity = (step: number) => 0.5 + 0.5 * Math.abs(1 - (2 * (step % PULSE_STEPS)) / PULSE_STEPS);

// Still when the system asks for reduced motion, and while the page cannot be seen.
export function PulseDot({ className }: { className?: string }) {
  const dot = useRef<HTMLSpanElement>(null);
  const still = useReducedMotion();
  useEffect(() => {
    const el = dot.current;
    if (!el) return;
    let step = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const tick = () => {
      step = (step + 1) % PULSE_STEPS;
      el.style.opacity = String(pulseOpacity(step));
      timer = setTimeout(tick, PULSE_MS / PULSE_STEPS);
    };
    const start = () => {
      if (still || document.hidden || timer) return;
      timer = setTimeout(tick, PULSE_MS / PULSE_STEPS);
    };
    const onVisibility = () => (document.hidden ? stop() : start());
    el.style.opacity = "1";
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [still]);
  return <span ref={dot} data-testid="banner-dot" className={className} />;
}
