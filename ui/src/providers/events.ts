import { useEffect, useRef, useState } from "react";
import type { z } from "zod";
import { bridge } from "../bridge";

// Subscribes while the screen is mounted; the handler is always the latest one rendered.
export function useListen(event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    try {
      unlisten = bridge().listen(event, (p) => latest.current(p));
    } catch (e) {
      console.error(`Failed to listen to ${event}:`, e);
    }
    return () => unlisten?.();
  }, [event]);
}

// A value that each valid arrival of its event replaces; an invalid payload is dropped.
export function useEventValue<S extends z.ZodType>(event: string, schema: S, initial: z.output<S>): z.output<S> {
  const [value, setValue] = useState<z.output<S>>(initial);
  useListen(event, (payload) => {
    const parsed = schema.safeParse(payload);
    if (parsed.success) setValue(() => parsed.data);
    else console.error(`Dropped ${event} payload:`, parsed.error);
  });
  return value;
}
