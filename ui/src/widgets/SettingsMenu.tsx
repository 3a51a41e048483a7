import { Menu, MenuButton, MenuHeading, MenuItem, MenuItems, MenuSection, MenuSeparator } from "@headlessui/react";
import { Check, RefreshCw, Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { LOCALES } from "../i18n";
import { useName } from "../i18n/names";
import { useSettings } from "../providers/settings";

const item = "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-[13px] data-[focus]:bg-fg/10";
const heading = "px-2 pt-1 pb-0.5 text-[11px] font-semibold uppercase text-muted";

export function SettingsMenu({ placement = "top" }: { placement?: "top" | "bottom" }) {
  const { t } = useTranslation();
  const s = useSettings();
  const name = useName();
  const log = (e: unknown) => console.error(e);
  return (
    <Menu>
      <MenuButton
        aria-label={name("settings")}
        className={`rounded-md text-muted hover:bg-fg/10 hover:text-fg ${
          placement === "bottom" ? "inline-flex size-7 items-center justify-center" : "p-1.5"
        }`}
      >
        <Settings size={placement === "bottom" ? 16 : 18} />
      </MenuButton>
      <MenuItems
        // The exam header's menu opens 16 pixels below; the setup footer's 20 above.
        anchor={{ to: `${placement} end`, gap: placement === "bottom" ? 16 : 20 }}
        className="z-50 w-48 rounded-lg border border-line bg-card p-1 text-fg shadow-lg outline-none"
      >
        <MenuSection>
          <MenuHeading className={heading}>{t("ExamWindow.Settings.Theme.Label")}</MenuHeading>
          {(["light", "dark"] as const).map((th) => (
              <MenuItem key={th}>
                <button type="button" className={item} onClick={() => s.setTheme(th).catch(log)}>
                  <Check size={14} className={s.theme === th ? "" : "invisible"} />
                  {t(th === "light" ? "ExamWindow.Settings.Theme.Light" : "ExamWindow.Settings.Theme.Dark")}
                </button>
              </MenuItem>
            ))}
        </MenuSection>
        <MenuSeparator className="my-1 h-px bg-line" />
        <MenuSection>
          <MenuHeading className={heading}>{t("ExamWindow.Settings.Language.Label")}</MenuHeading>
          {LOCALES.map((l) => (
            <MenuItem key={l.value}>
              <button type="button" className={item} onClick={() => s.setLocale(l.value).catch(log)}>
                <Check size={14} className={s.locale === l.value ? "" : "invisible"} />
                {l.label}
              </button>
            </MenuItem>
          ))}
        </MenuSection>
        <MenuSeparator className="my-1 h-px bg-line" />
        <MenuItem>
          <button
            type="button"
            className={item}
            onClick={() => {
              s.setTheme(null).catch(log);
              s.setLocale(null).catch(log);
            }}
          >
            <RefreshCw size={14} />
            {t("ExamWindow.Settings.Theme.System")}
          </button>
        </MenuItem>
      </MenuItems>
    </Menu>
  );
}
