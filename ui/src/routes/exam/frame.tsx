import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { Outlet, useLoaderData } from "react-router";
import { useTranslation } from "react-i18next";
import { Popover, PopoverButton, PopoverPanel } from "@headlessui/react";
import { Group, Panel, Separator } from "react-resizable-panels";
import { CalendarDays, Clock, Globe, LogOut, MessageSquare, MessageSquareOff, SendHorizontal, User } from "lucide-react";
import { EVENT_TITLE } from "../../config";
import { toastError } from "../../lib/action";
import { exitContest } from "../../lib/commands";
import { countdown } from "../../lib/countdown";
import { CHAT_LIMIT, chatKeyAction, chatMessage, examPassed } from "../../lib/exam";
import { CodeWorkspaceProvider } from "../../providers/code";
import { ChatProvider, ExamDataProvider, useChat, useExam, type examLoader } from "../../providers/exam";
import { useNow, useUser } from "../../providers/session";
import { SettingsMenu } from "../../widgets/SettingsMenu";
import { StoredPanel } from "../../widgets/StoredPanel";
import { useAutoHeight } from "../../widgets/autoHeight";
import { useUploadsUnderWay } from "../../widgets/upload";
import type { FileProgress } from "../../lib/schemas";
import type { ChatChunk } from "../../lib/chatLog";
import { Checkbox, LoadingButton, ProgressBar } from "../../widgets/ui";
import { AppIcon, WindowButtons, useDragArea } from "../../window/TitleBar";
import { WindowStateProvider, useWindowState } from "../../window/WindowState";

export function ExamLayout() {
  const initial = useLoaderData<typeof examLoader>();
  return (
    <WindowStateProvider>
      <ExamDataProvider initial={initial}>
        <ChatProvider>
          <CodeWorkspaceProvider>
            <div className="flex h-full flex-col bg-bg text-fg" data-testid="exam">
              <Outlet />
            </div>
          </CodeWorkspaceProvider>
        </ChatProvider>
      </ExamDataProvider>
    </WindowStateProvider>
  );
}

export const headerButton =
  "inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-[13px] text-fg hover:bg-fg/10 disabled:opacity-50 disabled:cursor-not-allowed";
export const iconButton =
  "inline-flex size-7 items-center justify-center rounded-md text-muted hover:bg-fg/10 hover:text-fg data-[active=true]:bg-fg/10 data-[active=true]:text-fg";

export function HeaderSeparator() {
  return <span className="mx-1 h-3 w-px bg-line" aria-hidden />;
}

// The header both exam pages share; `right` holds the page's own controls before the chat button.
export function ExamHeader({ right }: { right?: ReactNode }) {
  const w = useWindowState();
  const user = useUser();
  const onMouseDown = useDragArea();
  return (
    <header
      data-testid="exam-header"
      onMouseDown={onMouseDown}
      className={`flex h-11 shrink-0 select-none items-center gap-3 border-b border-line pl-3 ${
        w.focused ? "bg-card" : "bg-bg"
      }`}
    >
      <div className="flex min-w-0 flex-1 items-center gap-2.5">
        <AppIcon size={22} />
        <div className="flex min-w-0 flex-col leading-tight">
          <span className="truncate text-[13px] font-semibold">{`${EVENT_TITLE.year} ${EVENT_TITLE.name}`}</span>
          <span className="truncate text-[11px] text-muted">{user.contest.name}</span>
        </div>
      </div>
      <div className="flex w-[28%] min-w-[260px] shrink-0 items-stretch">
        <TimeBox />
        <ExitButton />
      </div>
      <div className="flex flex-1 items-center justify-end gap-1">
        {right}
        <ChatButton />
        <SettingsMenu placement="bottom" />
        {!user.contest.fullscreen && <WindowButtons height="h-11" />}
      </div>
    </header>
  );
}

function TimeBox() {
  const { t } = useTranslation();
  const user = useUser();
  const now = useNow();
  const { endDiff } = countdown(user.contest, now);
  const passed = examPassed(user.contest.startTime, user.contest.endTime, endDiff);
  return (
    <div
      data-testid="time-box"
      className="relative flex h-8 min-w-0 flex-1 items-center justify-between gap-2 overflow-hidden rounded-l-md border border-r-0 border-line bg-bg px-2.5 text-[13px]"
    >
      <span className="flex items-center gap-1.5 whitespace-nowrap font-medium" data-testid="time-left">
        <Clock size={14} aria-hidden />
        {t("ExamWindow.Header.Time.Left", { sec: endDiff })}
      </span>
      <span className="flex items-center gap-1.5 truncate whitespace-nowrap text-muted" data-testid="time-table">
        <CalendarDays size={14} aria-hidden />
        {`${t("ExamWindow.Header.Time.Table", { time: user.contest.startTime })} ~ ${t("ExamWindow.Header.Time.Table", {
          time: user.contest.endTime,
        })}`}
      </span>
      <ProgressBar value={passed} className="absolute inset-x-0 bottom-0 h-0.5" glide={false} />
    </div>
  );
}

function ExitButton() {
  const { t } = useTranslation();
  // Kept here, not in the panel: Escape or a click outside closes the panel while the exit runs,
  // and a reopened panel must still show it running and refuse a second one.
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  // Listened to from the header's first showing, so the panel knows uploads begun before it opened.
  const uploads = useUploadsUnderWay();
  return (
    <Popover className="flex">
      <PopoverButton
        aria-label={t("ExamWindow.Header.Exit.Title")}
        className="flex h-8 w-9 items-center justify-center rounded-r-md border border-line bg-bg text-red-600 hover:bg-red-600/10 dark:text-red-400"
      >
        <LogOut size={15} />
      </PopoverButton>
      <PopoverPanel
        anchor={{ to: "bottom", gap: 16 }}
        className="z-50 w-80 rounded-lg border border-line bg-card p-4 text-fg shadow-lg"
        data-testid="exit-panel"
      >
        {({ close }) => <ExitPanel close={close} busy={busy} setBusy={setBusy} running={running} uploads={uploads} />}
      </PopoverPanel>
    </Popover>
  );
}

// Mounted anew every time the panel opens, so the box starts cleared.
function ExitPanel({
  close,
  busy,
  setBusy,
  running,
  uploads,
}: {
  close(): void;
  busy: boolean;
  setBusy(busy: boolean): void;
  running: { current: boolean };
  uploads: FileProgress[];
}) {
  const { t } = useTranslation();
  const { flushAll } = useExam();
  const [agree, setAgree] = useState(busy);
  const confirm = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      // Text answers still waiting for their debounce go first.
      await flushAll();
      await exitContest();
    } catch (e) {
      toastError(t, e);
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-3" onKeyDown={(e) => e.key === "Escape" && !busy && close()}>
      <p className="text-[15px] font-semibold">{t("ExamWindow.Header.Exit.Title")}</p>
      <p className="text-[13px] leading-relaxed">{t("ExamWindow.Header.Exit.Message")}</p>
      {uploads.length > 0 && (
        // The exit waits for these (within its bound) before it leaves the exam.
        <div role="status" data-testid="exit-uploads" className="flex flex-col gap-2 rounded-md border border-line bg-bg p-3">
          <p className="text-[13px] leading-relaxed">{t("ExamWindow.Header.Exit.Uploading")}</p>
          {uploads.map((u) => {
            const percent = Math.round(u.progress * 100);
            return (
              <div key={u.fileId} className="flex items-center gap-2" data-testid="exit-upload">
                <ProgressBar value={percent} className="h-1 min-w-0 flex-1 rounded-full" />
                <span className="w-10 shrink-0 text-right text-[12px] tabular-nums">{`${percent}%`}</span>
              </div>
            );
          })}
        </div>
      )}
      <Checkbox id="exit-agree" checked={agree} onChange={setAgree} autoFocus>
        {t("ExamWindow.Header.Exit.Agree")}
      </Checkbox>
      <LoadingButton variant="destructive" loading={busy} disabled={!agree} onClick={confirm}>
        {t("ExamWindow.Header.Exit.Confirm")}
      </LoadingButton>
    </div>
  );
}

function ChatButton() {
  const { chat, setChat } = useChat();
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={t("ExamWindow.Chat.Title")}
      aria-pressed={chat}
      data-active={chat}
      className={iconButton}
      onClick={() => setChat(!chat)}
    >
      {chat ? <MessageSquareOff size={16} /> : <MessageSquare size={16} />}
    </button>
  );
}

export function FooterSeparator() {
  return <span className="h-3 w-px bg-line" aria-hidden />;
}

export function ExamFooter({ right }: { right?: ReactNode }) {
  const { t } = useTranslation();
  const user = useUser();
  const { connected } = useExam();
  return (
    <footer
      data-testid="exam-footer"
      className="flex h-7 shrink-0 items-center justify-between gap-4 whitespace-nowrap border-t border-line bg-card px-3 text-[13px] text-muted"
    >
      <div className="flex items-center gap-4">
        <span className="flex items-center gap-1.5">
          <User size={14} aria-hidden />
          <span>{user.id}</span>
          <FooterSeparator />
          <span>{user.name}</span>
        </span>
        <span className="flex items-center gap-1.5" data-testid="connection" data-connected={connected}>
          <span className="relative inline-flex">
            <Globe size={14} aria-hidden />
            <span className="absolute -right-0.5 -bottom-0.5 flex size-1.5">
              {!connected && <span className="absolute inline-flex size-full animate-ping rounded-full bg-red-500 opacity-75" />}
              <span className={`relative inline-flex size-1.5 rounded-full ${connected ? "bg-green-500" : "bg-red-500"}`} />
            </span>
          </span>
          {connected ? (
            <span className="text-green-700 dark:text-green-400">{t("ExamWindow.Footer.Connected")}</span>
          ) : (
            <span>{t("ExamWindow.Footer.Disconnected")}</span>
          )}
        </span>
      </div>
      <div className="flex min-w-0 items-center gap-4">{right}</div>
    </footer>
  );
}

// The page body with the chat panel at its right edge while it is open.
export function ExamBody({ children, minWidth = 200 }: { children: ReactNode; minWidth?: number }) {
  const { chat } = useChat();
  return (
    <Group orientation="horizontal" className="min-h-0 flex-1">
      <Panel id="page" minSize={minWidth} className="flex min-h-0 flex-col">
        {children}
      </Panel>
      {chat && (
        <>
          <Separator className="w-1 bg-line hover:bg-primary/50 data-[separator=active]:bg-primary" />
          <StoredPanel storageKey="contest-chat" defaultSize="360px" minSize={360} id="chat">
            <ChatPanel />
          </StoredPanel>
        </>
      )}
    </Group>
  );
}

// One chunk of the history: a full chunk never changes, so a new entry renders only the last one.
const ChatEntries = memo(function ChatEntries({ chunk }: { chunk: ChatChunk }) {
  const { t } = useTranslation();
  return chunk.entries.map((e) =>
    e.type === "user" ? (
      <div key={e.id} className="flex justify-end" data-testid="chat-entry" data-type="user">
        <p className="max-w-[85%] whitespace-pre-wrap wrap-anywhere rounded-lg bg-primary-strong px-3 py-2 text-[13px] text-white">
          {e.message}
        </p>
      </div>
    ) : (
      <div key={e.id} className="flex flex-col items-start gap-1" data-testid="chat-entry" data-type={e.type}>
        <span className="text-[11px] font-medium text-muted">{t(`ExamWindow.Chat.User.${e.type}`)}</span>
        <p className="max-w-[85%] whitespace-pre-wrap wrap-anywhere rounded-lg border border-line bg-bg px-3 py-2 text-[13px]">
          {e.message}
        </p>
      </div>
    ),
  );
});

export function ChatPanel() {
  const { t } = useTranslation();
  const { log, sending, send } = useChat();
  const [text, setText] = useState("");
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);

  // On opening and after every new entry, the newest entry comes into view.
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      const el = list.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(id);
  }, [log.nextId]);

  useEffect(() => input.current?.focus(), []);

  // Grows with its text from 48 to 160 pixels.
  useAutoHeight(input, text, 48, 160);

  const submit = async () => {
    if (await send(text)) {
      setText("");
    }
    input.current?.focus();
  };

  return (
    <aside className="flex h-full flex-col border-l border-line bg-card" data-testid="chat-panel" aria-label={t("ExamWindow.Chat.Title")}>
      <h2 className="flex h-10 shrink-0 items-center border-b border-line px-4 text-[14px] font-semibold">
        {t("ExamWindow.Chat.Title")}
      </h2>
      <div ref={list} className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-4 select-text" data-testid="chat-entries">
        {log.chunks.map((c) => (
          <ChatEntries key={c.id} chunk={c} />
        ))}
      </div>
      <div className="flex shrink-0 flex-col gap-2 border-t border-line p-3">
        <textarea
          ref={input}
          value={text}
          maxLength={CHAT_LIMIT}
          placeholder={t("ExamWindow.Chat.Placeholder")}
          aria-label={t("ExamWindow.Chat.Placeholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (chatKeyAction({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.keyCode }) === "send") {
              e.preventDefault();
              void submit();
            }
          }}
          className="w-full resize-none rounded-md border border-line bg-bg px-3 py-2 text-[13px] outline-none select-text placeholder:text-muted focus:border-primary-strong"
        />
        <div className="flex justify-end">
          <LoadingButton loading={sending} disabled={chatMessage(text) === null} onClick={() => void submit()} variant="strong">
            <SendHorizontal size={14} aria-hidden />
            {t("ExamWindow.Chat.Send")}
          </LoadingButton>
        </div>
      </div>
    </aside>
  );
}
