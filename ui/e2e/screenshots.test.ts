import { describe, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { DIST, fakeConfig, pageSuite } from "./harness";
import { NOW, contest, user } from "./data";

// Writes the README's screenshots (docs/screenshots) when SCREENSHOTS=1; skipped otherwise.
const OUT = resolve(__dirname, "..", "..", "docs", "screenshots");
const suite = pageSuite(DIST);

const SCREENS = [
  { name: "login", label: "login", route: "/login", size: { width: 360, height: 440 } },
  { name: "setup", label: "setup", route: "/setup", size: { width: 600, height: 540 } },
  {
    name: "popup",
    label: "popup-8f14e45f-ceea-4e7a-9c43-1b2f0a6a7d11",
    route: "/popup/kick?reason=DUPLICATE_SESSION",
    size: { width: 320, height: 240 },
  },
];

describe.skipIf(!process.env.SCREENSHOTS)("screenshots", () => {
  it.each(["light", "dark"] as const)("login, setup and popup in Korean, %s", async (theme) => {
    mkdirSync(OUT, { recursive: true });
    for (const screen of SCREENS) {
      const s = await suite.open(
        screen.route,
        fakeConfig({
          label: screen.label,
          theme,
          store: { language: "ko-KR" },
          commands: {
            get_time: { value: NOW },
            get_user: { value: { ...user(), name: "김민지" } },
            fetch_contest_list: { value: [contest("알고리즘 본선", -1, 1, 3)] },
            close_popup: { value: null },
          },
        }),
      );
      await s.page.setViewportSize(screen.size);
      await s.page.getByTestId("title-bar").waitFor();
      await s.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 500))));
      const root = screen.name === "popup" ? s.page.locator("#root > div > div").first() : s.page.locator("#root");
      await root.screenshot({ path: join(OUT, `${screen.name}-ko-${theme}.png`), animations: "disabled" });
    }
  });
});
