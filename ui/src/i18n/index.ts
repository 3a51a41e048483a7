import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { ko } from "./ko";
import { formatDateTime, formatDuration, formatFileSize, formatTimeLeft } from "./formatters";

export type Locale = "en" | "ko-KR";
export const LOCALES: { value: Locale; label: string }[] = [
  { value: "en", label: "English" },
  { value: "ko-KR", label: "한국어" },
];

// Anything but the two catalogues' names reads as English.
export function normalizeLocale(value: unknown): Locale {
  return value === "ko-KR" ? "ko-KR" : "en";
}

export async function createI18n(locale: Locale, withReact = true): Promise<I18n> {
  const instance = i18next.createInstance();
  if (withReact) instance.use(initReactI18next);
  await instance.init({
    lng: locale,
    fallbackLng: "en",
    supportedLngs: ["en", "ko-KR"],
    load: "currentOnly",
    resources: { en: { translation: en }, "ko-KR": { translation: ko } },
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
    showSupportNotice: false,
  } as Parameters<I18n["init"]>[0]);
  const formatter = instance.services.formatter;
  if (formatter) {
    formatter.add("timeleft", (value, _lng, options) => formatTimeLeft(value, Boolean(options?.keepZeros)));
    formatter.add("duration", (value, lng, options) =>
      formatDuration(value, lng ?? "en", options?.unit as string | undefined),
    );
    formatter.add("filesize", (value, lng) => formatFileSize(value, lng ?? "en"));
    formatter.add("datetime", (value, lng, options) =>
      formatDateTime(value, lng ?? "en", (options ?? {}) as Record<string, unknown>),
    );
  }
  return instance;
}
