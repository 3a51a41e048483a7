import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { Popover, PopoverButton, PopoverPanel } from "@headlessui/react";
import { EVENT_TITLE } from "../../config";
import { useAction } from "../../lib/action";
import { recreateWindow, signOut } from "../../lib/commands";
import { useUser } from "../../providers/session";
import { Button, LoadingButton, buttonClass } from "../../widgets/ui";
import { SetupBody, SetupFooter, useStartDiff } from "./SetupLayout";

function AdmissionCard() {
  const { t } = useTranslation();
  const user = useUser();
  const field = (label: string, value: string) => (
    <div className="flex gap-3 text-[12px]">
      <span className="w-16 shrink-0 text-white/60">{label}</span>
      <span className="truncate font-medium">{value}</span>
    </div>
  );
  return (
    <div
      data-testid="admission-card"
      className="pointer-events-none relative h-[216px] w-[342px] overflow-hidden rounded-2xl bg-[#080E1D] text-white ring-1 ring-white/[0.07]"
    >
      <img
        src="/images/card/bg.svg"
        alt=""
        className="absolute inset-0 h-full w-full scale-105 animate-[fadein_1s_ease-out] object-cover"
      />
      <img src="/images/card/noise.svg" alt="" className="absolute inset-0 h-full w-full opacity-40 mix-blend-overlay" />
      <img src="/images/card/chip.svg" alt="" className="absolute right-6 top-1/2 h-8 -translate-y-1/2" />
      <div className="relative flex h-full flex-col justify-between p-5">
        <div className="flex items-start justify-between">
          <img src="/images/card/logo.svg" alt="" className="h-6" />
          <p className="text-right text-[11px] leading-tight text-white/80">
            {EVENT_TITLE.year}
            <br />
            {EVENT_TITLE.name}
          </p>
        </div>
        <div className="flex flex-col gap-1.5">
          <p className="mb-1 text-[24px] font-bold">{t("SetupWindow.IndexPage.Ticket.Title")}</p>
          {field(t("SetupWindow.IndexPage.Ticket.Name"), user.name)}
          {field(t("SetupWindow.IndexPage.Ticket.Id"), user.id)}
          {field(t("SetupWindow.IndexPage.Ticket.Subject"), user.contest.name)}
        </div>
      </div>
    </div>
  );
}

export function AdmissionPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const user = useUser();
  const startDiff = useStartDiff();
  const comment = !user.verified
    ? "SetupWindow.IndexPage.Comments.Check"
    : startDiff > 0
      ? "SetupWindow.IndexPage.Comments.Wait"
      : "SetupWindow.IndexPage.Comments.Done";

  // Failures here leave the screen as it is; the native side changes windows on success.
  // Each runs once at a time, so a double click sends its commands once.
  const logout = useAction(() => signOut().then(recreateWindow));
  const start = useAction(recreateWindow);

  return (
    <>
      <SetupBody>
        <div className="flex flex-1 flex-col items-center justify-center gap-6">
          <AdmissionCard />
          <p className="whitespace-pre-line text-center text-[13px] text-muted" data-testid="setup-comment">
            {t(comment)}
          </p>
        </div>
      </SetupBody>
      <SetupFooter>
        <Popover>
          <PopoverButton className={buttonClass("outline")}>{t("SetupWindow.IndexPage.Logout.Button")}</PopoverButton>
          <PopoverPanel
            anchor={{ to: "top end", gap: 20 }}
            className="z-50 flex w-64 flex-col gap-2 rounded-lg border border-line bg-card p-4 shadow-lg"
          >
            <p className="text-[14px] font-bold">{t("SetupWindow.IndexPage.Logout.Button")}</p>
            <p className="text-[13px] text-muted">{t("SetupWindow.IndexPage.Logout.Message")}</p>
            <LoadingButton
              variant="destructive"
              autoFocus
              loading={logout.running}
              onClick={() => void logout.run()}
              className="self-end"
            >
              {t("SetupWindow.IndexPage.Logout.Confirm")}
            </LoadingButton>
          </PopoverPanel>
        </Popover>
        {!user.verified ? (
          <Button autoFocus onClick={() => navigate("/setup/terms", { replace: true })}>
            {t("SetupWindow.NextButton")}
          </Button>
        ) : startDiff <= 0 ? (
          <LoadingButton autoFocus loading={start.running} onClick={() => void start.run()}>
            {t("SetupWindow.IndexPage.Start")}
          </LoadingButton>
        ) : null}
      </SetupFooter>
    </>
  );
}
