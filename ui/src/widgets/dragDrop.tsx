import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { bridge } from "../bridge";
import { DragDropRouter } from "../lib/dragDrop";

const Ctx = createContext<DragDropRouter | null>(null);

export function DragDropProvider({ children }: { children: ReactNode }) {
  const router = useMemo(
    () =>
      new DragDropRouter(
        (cb) => bridge().window.onDragDropEvent(cb),
        (x, y) => document.elementFromPoint(x, y),
      ),
    [],
  );
  return <Ctx.Provider value={router}>{children}</Ctx.Provider>;
}

// Registers `ref` as a drop zone; returns whether a dragged file hovers over it.
export function useDropZone(ref: RefObject<Element | null>, onDrop: (paths: string[]) => void): boolean {
  const router = useContext(Ctx);
  const [hovered, setHovered] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;
  useEffect(() => {
    const el = ref.current;
    if (!router || !el) return;
    return router.register({ element: el, onDrop: (p) => latest.current(p), onHover: setHovered });
  }, [router, ref]);
  return hovered;
}
