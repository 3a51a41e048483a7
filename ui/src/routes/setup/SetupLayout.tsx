import type { ReactNode } from "react";
import { Outlet } from "react-router";
import { useTranslation } from "react-i18next";
import { countdown } from "../../lib/countdown";
import { useNow, useUser } from "../../providers/session";
import { SettingsMenu } from "../../widgets/SettingsMenu";
import { ProgressBar } from "../../widgets/ui";
import { TitleBar } from "../../window/TitleBar";
import { WindowStateProvider } from "../../window/WindowState";

export function SetupLayout() {
  const { t } = useTranslation();
  const title = t("SetupWindow.Title");
  return (
    <WindowStateProvider show title={title}>
      <div className="flex h-full flex-col">
        <TitleBar title={title} />
        <Outlet />
      </div>
    </WindowStateProvider>
  );
}

export function useStartDiff(): number {
  const user = useUser();
  const now = useNow();
  return countdown(user.contest, now).startDiff;
}

export function SetupFooter({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const user = useUser();
  const startDiff = useStartDiff();
  const period = (user.contest.startTime.getTime() - user.contest.entranceTime.getTime()) / 1000;
  const passed = period > 0 ? ((period - startDiff) / period) * 100 : 100;
  return (
    <footer className="relative flex h-[50px] shrink-0 items-center justify-between border-t border-line px-4">
      <ProgressBar value={passed} className="absolute inset-x-0 top-0 h-0.5" glide={false} />
      <span className="text-[13px] text-muted" data-testid="setup-timer">
        {startDiff > 0 ? t("SetupWindow.Timer", { sec: startDiff }) : t("SetupWindow.TimerEnd")}
      </span>
      <div className="flex items-center gap-2">
        <SettingsMenu placement="top" />
        {children}
      </div>
    </footer>
  );
}

export function SetupBody({ children }: { children: ReactNode }) {
  return <main className="flex min-h-0 flex-1 flex-col overflow-y-auto px-8 py-6">{children}</main>;
}
