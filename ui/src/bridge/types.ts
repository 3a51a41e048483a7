// The script interface the native window shell injects as window.__VORLA__ (docs/bridge.md).
export type Theme = "light" | "dark";

export interface DragDropEvent {
  kind: string;
  paths: string[];
  position: { x: number; y: number };
}

export interface BridgeWindow {
  label: string;
  show(): Promise<void>;
  setTitle(t: string): Promise<void>;
  setSize(w: number, h: number): Promise<void>;
  center(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  theme(): Promise<Theme | null>;
  setTheme(t: Theme | null): Promise<void>;
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  onCloseRequested(cb: (event: { preventDefault(): void }) => void): () => void;
  onDragDropEvent(cb: (event: DragDropEvent) => void): () => void;
  onFocusChanged(cb: (focused: boolean) => void): () => void;
  onThemeChanged(cb: (theme: Theme) => void): () => void;
}

export interface Bridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
  emit(event: string, payload?: unknown): Promise<void>;
  window: BridgeWindow;
  convertFileSrc(path: string): string;
  dialog: {
    // The title and the buttons' texts are shown as given (the interface's language); filters list
    // their extensions exactly.
    open(options: {
      title?: string;
      acceptLabel?: string;
      cancelLabel?: string;
      filters?: { name: string; extensions: string[] }[];
      multiple?: boolean;
    }): Promise<string | null>;
    message(text: string, options?: { title?: string; kind?: "info" | "warning" | "error" }): Promise<void>;
  };
  clipboard: { writeText(t: string): Promise<void>; readText(): Promise<string | null> };
  store: {
    get(key: string): Promise<unknown>;
    set(key: string, v: unknown): Promise<void>;
    delete(key: string): Promise<void>;
    save(): Promise<void>;
  };
  // revealItemInDir: only a file the dialog or a drop handed to this window.
  opener: { openUrl(url: string): Promise<void>; revealItemInDir(path: string): Promise<void> };
  os: { locale(): Promise<string | null>; platform(): Promise<string> };
}

declare global {
  interface Window {
    __VORLA__?: Bridge;
  }
}
