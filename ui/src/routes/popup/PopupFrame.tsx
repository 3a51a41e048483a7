import { useEffect, type ReactNode } from "react";
import { bridge } from "../../bridge";
import { useAction } from "../../lib/action";
import { closePopup } from "../../lib/commands";
import { LoadingButton } from "../../widgets/ui";
import { ContentSized } from "../../window/ContentSized";
import { TitleBar } from "../../window/TitleBar";
import { WindowStateProvider } from "../../window/WindowState";

export function PopupLayout({ children }: { children: ReactNode }) {
  return <WindowStateProvider>{children}</WindowStateProvider>;
}

// A close request is answered like the popup's own button: refused here, then "close_popup" false.
function useRefuseClose() {
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    unlisten = bridge().window.onCloseRequested((event) => {
      event.preventDefault();
      unlisten?.();
      unlisten = null;
      closePopup(false).catch((e) => console.error(e));
    });
    return () => unlisten?.();
  }, []);
}

export function PopupFrame({
  title,
  icon,
  text,
  button,
}: {
  title: string;
  icon: ReactNode;
  text: ReactNode;
  button: { label: string; variant: "primary" | "outline"; onClick(): Promise<unknown> };
}) {
  useRefuseClose();
  // The button and Escape (answered like a close request) share one action: one answer at a time.
  const action = useAction((answer: () => Promise<unknown>) => answer());
  const run = action.run;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void run(() => closePopup(false));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [run]);
  useEffect(() => {
    bridge().window.setTitle(title).catch((e) => console.error(e));
  }, [title]);
  return (
    <ContentSized>
      <div className="flex w-[320px] flex-col bg-card">
        <TitleBar title={title} />
        <div className="flex flex-col items-center gap-3 px-6 pb-6 pt-2 text-center">
          {icon}
          <h1 className="text-[18px] font-bold" data-testid="popup-title">
            {title}
          </h1>
          <div className="whitespace-pre-line text-[13px] text-muted" data-testid="popup-text">
            {text}
          </div>
          <LoadingButton
            autoFocus
            variant={button.variant}
            size="lg"
            className="mt-2 w-full"
            loading={action.running}
            onClick={() => void run(button.onClick)}
          >
            {button.label}
          </LoadingButton>
        </div>
      </div>
    </ContentSized>
  );
}
