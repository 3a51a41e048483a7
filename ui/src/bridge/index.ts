import type { Bridge } from "./types";

export type { Bridge, BridgeWindow, DragDropEvent, Theme } from "./types";

let override: Bridge | null = null;

// Unit tests hand in their own bridge; the page always talks to the injected one.
export function setBridge(b: Bridge | null): void {
  override = b;
}

export function bridge(): Bridge {
  if (override) return override;
  const b = typeof window !== "undefined" ? window.__VORLA__ : undefined;
  if (!b) throw new Error("The native bridge is not available");
  return b;
}
