import { useSearchParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Ban, CircleCheck } from "lucide-react";
import { bridge } from "../../bridge";
import { SURVEY_URL } from "../../config";
import { closePopup } from "../../lib/commands";
import { PopupFrame } from "./PopupFrame";

export function KickPopup() {
  const { t } = useTranslation();
  const [query] = useSearchParams();
  const reason = query.get("reason");
  return (
    <PopupFrame
      title={t("Popup.Kick.Title")}
      icon={<Ban size={48} className="text-danger" />}
      text={reason ? t(`Popup.Kick.Reasons.${reason}`) : null}
      button={{ label: t("Popup.Kick.Button"), variant: "outline", onClick: () => closePopup(false) }}
    />
  );
}

export function MonitorPopup() {
  const { t } = useTranslation();
  return (
    <PopupFrame
      title={t("Popup.Monitor.Title")}
      icon={<Ban size={48} className="text-danger" />}
      text={t("Popup.Monitor.Description")}
      button={{ label: t("Popup.Monitor.Button"), variant: "outline", onClick: () => closePopup(false) }}
    />
  );
}

export function SurveyPopup() {
  const { t } = useTranslation();
  // If the form cannot be opened the popup stays.
  const confirm = () =>
    bridge()
      .opener.openUrl(SURVEY_URL)
      .then(() => closePopup(false));
  return (
    <PopupFrame
      title={t("Popup.Survey.Title")}
      icon={<CircleCheck size={48} className="text-ok" />}
      text={t("Popup.Survey.Comment")}
      button={{ label: t("Popup.Survey.Buttons.Confirm"), variant: "primary", onClick: confirm }}
    />
  );
}
