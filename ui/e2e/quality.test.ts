import { describe, expect, it } from "vitest";
import { DIST, fakeConfig, pageSuite } from "./harness";
import { NOW, contest } from "./data";
import type { FakeConfig } from "./fakeBridge";

// Rules every screen keeps: the bundled font, focus, one action per click, contrast, the theme.
const suite = pageSuite(DIST);

function login(route: string, over: Partial<FakeConfig> = {}) {
  return suite.open(
    route,
    fakeConfig({
      label: "login",
      commands: {
        get_time: { value: NOW },
        fetch_contest_list: { value: [contest("Entering One", -1, 1, 3)] },
      },
      ...over,
    }),
  );
}

describe("bundled font", () => {
  it("draws Korean text with the bundled face on a machine without a Korean font", async () => {
    const s = await login("/login/form");
    const heading = s.page.getByRole("heading", { name: "수험생 로그인" });
    await heading.waitFor();
    const result = await heading.evaluate(async (el) => {
      await document.fonts.ready;
      const family = getComputedStyle(el).fontFamily;
      const faces = [...document.fonts].filter(
        (f) => f.family.replace(/"/g, "") === "Pretendard Variable" && f.status === "loaded",
      );
      // Without the face the heading falls back to the same boxes a font without Hangul draws.
      const probe = el.cloneNode(true) as HTMLElement;
      probe.style.fontFamily = "monospace";
      probe.style.position = "absolute";
      el.after(probe);
      const own = el.getBoundingClientRect().width;
      const boxes = probe.getBoundingClientRect().width;
      probe.remove();
      return { family, faces: faces.length, own, boxes };
    });
    expect(result.family.startsWith('"Pretendard Variable"')).toBe(true);
    expect(result.faces).toBeGreaterThan(0);
    expect(Math.abs(result.own - result.boxes)).toBeGreaterThan(1);
  });
});
