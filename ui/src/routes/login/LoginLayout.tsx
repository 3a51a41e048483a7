import { Outlet, useLoaderData } from "react-router";
import { useTranslation } from "react-i18next";
import { getServerTime } from "../../lib/commands";
import { ClockProvider } from "../../providers/session";
import { TitleBar } from "../../window/TitleBar";
import { WindowStateProvider } from "../../window/WindowState";

export async function loginLoader() {
  return { time: await getServerTime() };
}

export function LoginLayout() {
  const { t } = useTranslation();
  const { time } = useLoaderData<typeof loginLoader>();
  const title = t("LoginWindow.Title");
  return (
    <WindowStateProvider show title={title}>
      <ClockProvider initial={time}>
        <div className="flex h-full flex-col bg-card">
          <TitleBar title={title} />
          <div className="relative min-h-0 flex-1">
            <Outlet />
          </div>
        </div>
      </ClockProvider>
    </WindowStateProvider>
  );
}
