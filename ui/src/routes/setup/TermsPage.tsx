import { useState } from "react";
import { useNavigate } from "react-router";
import { Trans, useTranslation } from "react-i18next";
import { EVENT_TITLE } from "../../config";
import { Button, Checkbox } from "../../widgets/ui";
import { SetupBody, SetupFooter } from "./SetupLayout";

const eventTitle = `${EVENT_TITLE.year} ${EVENT_TITLE.name}`;

export const CONSENT_TEXT = [
  "개인정보 수집 및 이용 동의",
  `1. 개인정보 수집 목적 : ${eventTitle} 시험 관리 및 감독`,
  "2. 개인정보 수집 항목 : 연결된 장치 정보, 실행 중인 프로세스 목록, IP주소, zoom 플랫폼을 통한 얼굴 식별",
  "3. 보유 및 이용 기간 : 수집일로부터 1개월",
  "4. 동의 거부권 및 불이익 : 정보주체는 개인정보 수집 및 이용에 동의하지 않을 권리가 있으며, 동의를 거부할 경우 시험에 응시하실 수 없습니다.",
  "",
  "위 개인정보를 수집 및 이용하는 것에 동의합니다.",
].join("\n");

export function TermsPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [agreed, setAgreed] = useState(false);
  return (
    <>
      <SetupBody>
        <h1 className="text-[20px] font-bold">{t("SetupWindow.TermsPage.Title")}</h1>
        <p className="mt-1 text-[13px] text-muted">{t("SetupWindow.TermsPage.Comment")}</p>
        <div
          data-testid="consent"
          className="mt-4 min-h-0 flex-1 select-text overflow-y-auto whitespace-pre-wrap break-keep rounded-md border border-line bg-card p-4 font-sans text-[13px] leading-relaxed"
        >
          {CONSENT_TEXT}
        </div>
        <div className="mt-4">
          <Checkbox id="terms-agree" autoFocus checked={agreed} onChange={setAgreed}>
            <Trans i18nKey="SetupWindow.TermsPage.Agree" components={{ Muted: <span className="text-muted" /> }} />
          </Checkbox>
        </div>
      </SetupBody>
      <SetupFooter>
        <Button variant="outline" onClick={() => navigate("/setup", { replace: true })}>
          {t("SetupWindow.PreviousButton")}
        </Button>
        <Button disabled={!agreed} onClick={() => navigate("/setup/identity", { replace: true })}>
          {t("SetupWindow.NextButton")}
        </Button>
      </SetupFooter>
    </>
  );
}
