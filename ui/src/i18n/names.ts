import { useTranslation } from "react-i18next";
import { normalizeLocale, type Locale } from ".";

// Accessible names of the icon-only controls, which have no visible text of their own.
export type NameKey = "back" | "minimize" | "maximize" | "close" | "settings" | "loading";

export const NAMES: Record<Locale, Record<NameKey, string>> = {
  en: {
    back: "Back",
    minimize: "Minimize",
    maximize: "Maximize",
    close: "Close window",
    settings: "Settings",
    loading: "Loading",
  },
  "ko-KR": {
    back: "뒤로",
    minimize: "최소화",
    maximize: "최대화",
    close: "창 닫기",
    settings: "설정",
    loading: "처리 중",
  },
};

export function useName(): (key: NameKey) => string {
  const { i18n } = useTranslation();
  const names = NAMES[normalizeLocale(i18n.language)];
  return (key) => names[key];
}
