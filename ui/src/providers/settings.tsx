import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import type { i18n as I18n } from "i18next";
import { bridge, type Theme } from "../bridge";
import { normalizeLocale, type Locale } from "../i18n";

export interface InitialSettings {
  theme: Theme | null;
  locale: Locale;
}

// The theme the candidate chose, kept where every window of the application reads it (a window
// opened later, such as the survey popup after the exam, shows the same theme).
export const THEME_KEY = "theme";

function chosenTheme(): Theme | null {
  try {
    const v = localStorage.getItem(THEME_KEY);
    return v === "light" || v === "dark" ? v : null;
  } catch {
    return null;
  }
}

function keepChosenTheme(theme: Theme | null): void {
  try {
    if (theme === null) localStorage.removeItem(THEME_KEY);
    else localStorage.setItem(THEME_KEY, theme);
  } catch (e) {
    console.error("Failed to keep the theme:", e);
  }
}

export async function loadSettings(): Promise<InitialSettings> {
  const b = bridge();
  let theme: Theme | null = null;
  try {
    theme = (await b.window.theme()) ?? "dark";
  } catch (e) {
    console.error("Failed to read the window theme:", e);
    theme = "dark";
  }
  const chosen = chosenTheme();
  if (chosen !== null) {
    theme = chosen;
    // The window itself keeps the chosen theme too, rather than following the system's.
    b.window.setTheme(chosen).catch((e) => console.error("Failed to set the window theme:", e));
  }
  let stored: unknown = null;
  try {
    stored = await b.store.get("language");
  } catch (e) {
    console.error("Failed to read the store:", e);
  }
  let raw: unknown = stored ?? null;
  if (raw == null) {
    try {
      raw = await b.os.locale();
    } catch (e) {
      console.error("Failed to read the system locale:", e);
    }
  }
  return { theme, locale: normalizeLocale(raw ?? "en") };
}

interface SettingsValue {
  theme: Theme | null;
  // The theme in force: the set one, else the system's.
  shown: Theme;
  locale: Locale;
  setTheme(theme: Theme | null): Promise<void>;
  setLocale(locale: Locale | null): Promise<void>;
}

const SettingsContext = createContext<SettingsValue | null>(null);

function systemTheme(): Theme {
  return typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

export function SettingsProvider({
  initial,
  i18n,
  children,
}: {
  initial: InitialSettings;
  i18n: I18n;
  children: ReactNode;
}) {
  const [theme, setThemeState] = useState<Theme | null>(initial.theme);
  const [locale, setLocaleState] = useState<Locale>(initial.locale);
  const [system, setSystem] = useState<Theme>(systemTheme);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const mq = matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => setSystem(mq.matches ? "dark" : "light");
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, []);

  useEffect(() => bridge().window.onThemeChanged((t) => setThemeState(t)), []);

  // Before the first paint: a window that opens in the chosen theme must not show the other first.
  useLayoutEffect(() => {
    const shown = theme ?? system;
    const root = document.documentElement;
    root.classList.toggle("dark", shown === "dark");
    root.classList.toggle("light", shown === "light");
  }, [theme, system]);

  const setTheme = useCallback(async (next: Theme | null) => {
    const w = bridge().window;
    await w.setTheme(next);
    keepChosenTheme(next);
    if (next === null) {
      setThemeState(null);
      return;
    }
    setThemeState((await w.theme()) ?? "dark");
  }, []);

  const setLocale = useCallback(
    async (next: Locale | null) => {
      const b = bridge();
      if (next !== null) {
        const n = normalizeLocale(next);
        await b.store.set("language", n);
        await b.store.save();
        setLocaleState(n);
        await i18n.changeLanguage(n);
        return;
      }
      await b.store.delete("language");
      await b.store.save();
      const system = await b.os.locale();
      if (system) {
        const n = normalizeLocale(system);
        setLocaleState(n);
        await i18n.changeLanguage(n);
      }
    },
    [i18n],
  );

  const shown = theme ?? system;
  const value = useMemo(
    () => ({ theme, shown, locale, setTheme, setLocale }),
    [theme, shown, locale, setTheme, setLocale],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsValue {
  const s = useContext(SettingsContext);
  if (!s) throw new Error("useSettings outside SettingsProvider");
  return s;
}
