import type { MouseEvent } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { bridge } from "../bridge";
import { useName } from "../i18n/names";
import { useWindowState } from "./WindowState";

const ignore = (e: unknown) => console.error(e);

// A bar that moves the window when dragged (not from its controls) and maximises on a double click.
export function useDragArea() {
  const w = useWindowState();
  return (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0 || w.kiosk) return;
    if ((e.target as Element).closest("button, input, textarea, select, a, [data-no-drag]")) return;
    if (e.detail >= 2) {
      if (w.maximizable) w.toggleMaximize().catch(ignore);
      return;
    }
    bridge().window.startDragging().catch(ignore);
  };
}

// Window controls stay out of the tab order: the keyboard reaches them through the window manager,
// and the first Tab belongs to the page.
export function WindowButtons({ height = "h-9" }: { height?: string }) {
  const w = useWindowState();
  const name = useName();
  if (w.kiosk) return null;
  const button = `flex ${height} w-11 items-center justify-center text-fg/80 enabled:hover:bg-fg/10 disabled:opacity-30`;
  return (
    <div className="flex shrink-0">
      <button
        type="button"
        tabIndex={-1}
        aria-label={name("minimize")}
        className={button}
        disabled={!w.minimizable}
        onClick={() => bridge().window.minimize().catch(ignore)}
      >
        <Minus size={14} />
      </button>
      <button
        type="button"
        tabIndex={-1}
        aria-label={name("maximize")}
        className={button}
        disabled={!w.maximizable}
        onClick={() => w.toggleMaximize().catch(ignore)}
      >
        {w.maximized ? <Copy size={12} /> : <Square size={12} />}
      </button>
      <button
        type="button"
        tabIndex={-1}
        aria-label={name("close")}
        className={`${button} enabled:hover:bg-danger-strong enabled:hover:text-white`}
        disabled={!w.closable}
        onClick={() => bridge().window.close().catch(ignore)}
      >
        <X size={16} />
      </button>
    </div>
  );
}

export function AppIcon({ size = 16 }: { size?: number }) {
  return (
    <>
      <img src="/images/icon/app-light.svg" width={size} height={size} alt="" draggable={false} className="dark:hidden" />
      <img
        src="/images/icon/app-dark.svg"
        width={size}
        height={size}
        alt=""
        draggable={false}
        className="hidden dark:block"
      />
    </>
  );
}

export function TitleBar({ title }: { title: string }) {
  const w = useWindowState();
  const onMouseDown = useDragArea();
  return (
    <div
      data-testid="title-bar"
      onMouseDown={onMouseDown}
      className="flex h-9 shrink-0 select-none items-center justify-between"
    >
      <div className="pointer-events-none flex min-w-0 flex-1 items-center gap-2 pl-3">
        <AppIcon />
        {/* One line, cut with an ellipsis; the full title is the tooltip and the window's own title. */}
        <span
          data-testid="window-title"
          title={title}
          className={`pointer-events-auto min-w-0 truncate text-[13px] ${w.focused ? "text-fg" : "text-muted"}`}
        >
          {title}
        </span>
      </div>
      <WindowButtons />
    </div>
  );
}
