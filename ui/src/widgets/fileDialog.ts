import type { TFunction } from "i18next";

// The native open-file dialog's own texts, in the interface's language (the native side shows
// what the page hands it).
export function fileDialogTexts(t: TFunction): { title: string; acceptLabel: string; cancelLabel: string } {
  return { title: t("File.Dialog.Title"), acceptLabel: t("File.Dialog.Open"), cancelLabel: t("File.Dialog.Cancel") };
}
