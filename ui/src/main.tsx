import "@formatjs/intl-durationformat/polyfill.js";
import "@fontsource/jetbrains-mono/400.css";
// Hangul in code and every monospace text, after the code face (which has none).
import "@fontsource/nanum-gothic-coding/400.css";
// Korean and Latin text in every weight; the unicode ranges load only the pieces a page shows.
import "pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css";
import "katex/dist/katex.min.css";
import "./index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router/dom";
import { I18nextProvider } from "react-i18next";
import { QueryClient, QueryClientProvider, focusManager } from "@tanstack/react-query";
import { bridge } from "./bridge";
import { createI18n } from "./i18n";
import { SettingsProvider, loadSettings } from "./providers/settings";
import { createRouter } from "./routes/router";

// Refetch on the window's own focus events: the web view's visibility does not change
// when another window takes the focus.
focusManager.setEventListener((setFocused) => bridge().window.onFocusChanged((focused) => setFocused(focused)));

async function start() {
  const settings = await loadSettings();
  const i18n = await createI18n(settings.locale);
  const queryClient = new QueryClient();
  const router = createRouter();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <SettingsProvider initial={settings} i18n={i18n}>
          <QueryClientProvider client={queryClient}>
            <RouterProvider router={router} />
          </QueryClientProvider>
        </SettingsProvider>
      </I18nextProvider>
    </StrictMode>,
  );
}

start().catch((e) => {
  console.error("Error in root:", e);
  try {
    void bridge().window.show();
  } catch {
    // no bridge
  }
});
