import { useTranslation } from "react-i18next";
import { normalizeLocale, type Locale } from ".";

// Accessible names of the icon-only controls, which have no visible text of their own.
export type NameKey =
  | "back"
  | "minimize"
  | "maximize"
  | "close"
  | "settings"
  | "loading"
  | "problems"
  | "sidebar"
  | "panel"
  | "closePanel"
  | "language"
  | "restart"
  | "cancel"
  | "remove";

export const NAMES: Record<Locale, Record<NameKey, string>> = {
  en: {
    back: "Back",
    minimize: "Minimize",
    maximize: "Maximize",
    close: "Close window",
    settings: "Settings",
    loading: "Loading",
    problems: "Problems",
    sidebar: "Problem list",
    panel: "Bottom panel",
    closePanel: "Close panel",
    language: "Language",
    restart: "Restart",
    cancel: "Cancel",
    remove: "Remove",
  },
  "ko-KR": {
    back: "뒤로",
    minimize: "최소화",
    maximize: "최대화",
    close: "창 닫기",
    settings: "설정",
    loading: "처리 중",
    problems: "문제 목록",
    sidebar: "문제 목록 열기",
    panel: "하단 패널",
    closePanel: "패널 닫기",
    language: "언어",
    restart: "다시 시작",
    cancel: "취소",
    remove: "삭제",
  },
};

export function useName(): (key: NameKey) => string {
  const { i18n } = useTranslation();
  const names = NAMES[normalizeLocale(i18n.language)];
  return (key) => names[key];
}
