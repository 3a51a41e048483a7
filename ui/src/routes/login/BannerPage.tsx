import { useCallback, useMemo, useRef } from "react";
import { useLoaderData, useNavigate } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { ArrowRight, LogIn } from "lucide-react";
import { bridge } from "../../bridge";
import { CONTEST_INFO_URL, EVENT_TITLE } from "../../config";
import { chooseBanner } from "../../lib/banner";
import { pulseOpacity } from "../../lib/matrix";
import { fetchContestList } from "../../lib/commands";
import { useNow } from "../../providers/session";
import { Button } from "../../widgets/ui";
import { MatrixBackground } from "./MatrixBackground";

export const CONTESTS_STALE_MS = 240_000;

export async function bannerLoader() {
  return { contests: await fetchContestList() };
}

export function BannerPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const now = useNow();
  const loaded = useLoaderData<typeof bannerLoader>();
  const { data: contests } = useQuery({
    queryKey: ["contests"],
    queryFn: fetchContestList,
    initialData: loaded.contests,
    staleTime: CONTESTS_STALE_MS,
  });
  const banner = useMemo(() => chooseBanner(contests, now), [contests, now]);
  const card = useRef<HTMLDivElement>(null);
  const dot = useRef<HTMLSpanElement>(null);
  const pulse = useCallback((now: number) => {
    if (dot.current) dot.current.style.opacity = String(pulseOpacity(now));
  }, []);

  return (
    <div className="relative flex h-full flex-col">
      <MatrixBackground cover={card} onPaint={pulse} />
      <div className="relative flex flex-1 flex-col gap-4 px-6 pt-6">
        <h1 className="text-[22px] font-bold leading-tight">
          {EVENT_TITLE.year}
          <br />
          {EVENT_TITLE.name}
        </h1>
        <div className="flex gap-6 text-[12px] text-muted">
          <span className="flex items-center gap-2">
            주관 <img src="/images/logos/organiser.svg" alt="" className="h-5" draggable={false} />
          </span>
          <span className="flex items-center gap-2">
            후원 <img src="/images/logos/sponsor.svg" alt="" className="h-5" draggable={false} />
          </span>
        </div>
      </div>
      <div ref={card} className="relative flex flex-col gap-3 bg-card px-6 pb-6 pt-3">
        <div className="flex h-12 flex-col justify-center" data-testid="banner">
          {banner ? (
            <>
              <p className="truncate font-bold">{banner.name ?? t("LoginWindow.BannerPage.Multiple")}</p>
              <p className="flex items-center gap-2 text-[12px]">
                {banner.range && (
                  <span className="text-muted" data-testid="banner-range">
                    {t("LoginWindow.BannerPage.TimeTable", { start: banner.range.start, end: banner.range.end })}
                  </span>
                )}
                <span
                  data-testid="banner-state"
                  className={`flex items-center gap-1 ${banner.state === "entrance" ? "text-ok" : "text-warn"}`}
                >
                  <span ref={dot} data-testid="banner-dot" className="size-1.5 rounded-full bg-current" />
                  {banner.state === "entrance"
                    ? t("LoginWindow.BannerPage.State.Entrance")
                    : t("LoginWindow.BannerPage.State.Started")}
                </span>
              </p>
            </>
          ) : (
            <p className="text-center text-[13px] text-muted">{t("LoginWindow.BannerPage.State.None")}</p>
          )}
        </div>
        <div className="grid grid-cols-2 gap-2">
          <Button
            variant="outline"
            onClick={() => bridge().opener.openUrl(CONTEST_INFO_URL).catch((e) => console.error(e))}
          >
            {t("LoginWindow.BannerPage.MoreInfo")}
            <ArrowRight size={14} />
          </Button>
          <Button autoFocus={Boolean(banner)} disabled={!banner} onClick={() => navigate("/login/form")}>
            <LogIn size={14} />
            {t("LoginWindow.BannerPage.Enter")}
          </Button>
        </div>
      </div>
    </div>
  );
}
