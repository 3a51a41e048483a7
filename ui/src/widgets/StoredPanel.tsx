import { Panel, type PanelProps } from "react-resizable-panels";

export function storedSize(key: string, fallback: string): string {
  try {
    const v = localStorage.getItem(key);
    if (v && /^\d+px$/.test(v)) return v;
  } catch {
    // storage unavailable: use the default
  }
  return fallback;
}

// A panel whose pixel size survives in local storage under `storageKey`.
export function StoredPanel({
  storageKey,
  defaultSize,
  onResize,
  ...props
}: Omit<PanelProps, "defaultSize"> & { storageKey: string; defaultSize: string }) {
  return (
    <Panel
      {...props}
      defaultSize={storedSize(storageKey, defaultSize)}
      onResize={(size, id, prev) => {
        try {
          localStorage.setItem(storageKey, `${Math.round(size.inPixels)}px`);
        } catch {
          // storage unavailable
        }
        onResize?.(size, id, prev);
      }}
    />
  );
}
