import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { bridge } from "../bridge";

export interface WindowState {
  maximized: boolean;
  maximizable: boolean;
  closable: boolean;
  minimizable: boolean;
  focused: boolean;
  fullscreen: boolean;
  kiosk: boolean;
}

// The shell reports no window flags to the page, so they follow from the window's label.
export function windowFlags(label: string): WindowState {
  const base = { maximized: false, focused: true, fullscreen: false, kiosk: false };
  if (label === "login") return { ...base, maximizable: false, minimizable: true, closable: true };
  if (label === "setup") return { ...base, maximizable: false, minimizable: true, closable: false };
  if (label.startsWith("popup")) return { ...base, maximizable: false, minimizable: false, closable: true };
  if (label === "exam") return { ...base, maximized: true, maximizable: true, minimizable: true, closable: false };
  return { ...base, maximizable: true, minimizable: true, closable: true };
}

interface WindowStateValue extends WindowState {
  toggleMaximize(): Promise<void>;
}

const Ctx = createContext<WindowStateValue | null>(null);

export function WindowStateProvider({
  show = false,
  title,
  children,
}: {
  show?: boolean;
  title?: string;
  children: ReactNode;
}) {
  const [state, setState] = useState<WindowState>(() => windowFlags(bridge().window.label));

  useEffect(() => bridge().window.onFocusChanged((focused) => setState((s) => ({ ...s, focused }))), []);

  useEffect(() => {
    if (!show) return;
    bridge().window.show().catch((e) => console.error("Failed to show the window:", e));
  }, [show]);

  useEffect(() => {
    if (title === undefined) return;
    bridge().window.setTitle(title).catch((e) => console.error("Failed to set the title:", e));
  }, [title]);

  const toggleMaximize = useCallback(async () => {
    await bridge().window.toggleMaximize();
    setState((s) => ({ ...s, maximized: !s.maximized }));
  }, []);

  const value = useMemo(() => ({ ...state, toggleMaximize }), [state, toggleMaximize]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useWindowState(): WindowStateValue {
  const v = useContext(Ctx);
  if (!v) throw new Error("useWindowState outside WindowStateProvider");
  return v;
}
