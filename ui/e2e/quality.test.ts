import { describe, expect, it } from "vitest";
import { join } from "node:path";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import { NOW, contest, user } from "./data";
import type { FakeConfig } from "./fakeBridge";

// Rules every screen keeps: the bundled font, focus, one action per click, contrast, the theme.
const suite = pageSuite(DIST, { "id.png": Buffer.alloc(1536, 1) });

const POPUP = "popup-8f14e45f-ceea-4e7a-9c43-1b2f0a6a7d11";

function setup(route: string, over: Partial<FakeConfig> = {}, u = user()) {
  return suite.open(
    route,
    fakeConfig({
      label: "setup",
      ...over,
      commands: {
        get_time: { value: NOW },
        get_user: { value: u },
        logout: { defer: true },
        recreate_window: { defer: true },
        upload_certificate: { defer: true },
        ...over.commands,
      },
    }),
  );
}

function popup(route: string, over: Partial<FakeConfig> = {}) {
  return suite.open(route, fakeConfig({ label: POPUP, commands: { close_popup: { defer: true } }, ...over }));
}

const resolve = (s: Session, cmd: string) =>
  s.page.evaluate(
    (c) => (window as unknown as { __fake: { resolve(c: string, v: unknown): void } }).__fake.resolve(c, null),
    cmd,
  );

// What has the focus: its test id, else its accessible name or tag.
const focused = (s: Session) =>
  s.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    return (
      el.closest("[data-testid]")?.getAttribute("data-testid") === "title-bar"
        ? "title-bar"
        : (el.getAttribute("data-testid") ?? el.getAttribute("name") ?? el.getAttribute("id") ?? el.textContent?.trim() ?? el.tagName)
    );
  });

async function tabStops(s: Session, count: number): Promise<string[]> {
  const stops: string[] = [];
  for (let i = 0; i < count; i++) {
    await s.page.keyboard.press("Tab");
    stops.push(await focused(s));
  }
  return stops;
}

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

describe("one click, one action", () => {
  it.each([
    ["Start Exam", user({ verified: true, start: 0 }), "recreate_window"],
    ["Log Out", user(), "logout"],
  ])("a double click on %s sends its command once and shows it running", async (button, u, command) => {
    const s = await setup("/setup", {}, u);
    // The sign-out confirmation sits in a panel after the button that opens it.
    // Until the panel is drawn the last "Log Out" is the opener itself, and a double click there
    // closes and reopens the panel instead of confirming.
    if (command === "logout") {
      await s.page.getByRole("button", { name: button }).click();
      await s.page.getByText("Your submitted ID copies will be deleted.").waitFor();
    }
    const target = s.page.getByRole("button", { name: button }).last();
    await target.dblclick();
    await expect.poll(() => target.getAttribute("aria-busy")).toBe("true");
    // A busy button reads as unavailable, so the test has to insist on its click.
    await target.click({ force: true });
    expect(await s.invoked(command)).toHaveLength(1);
    // Busy is not disabled: full strength, its spinner shown.
    expect(await target.evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    expect(await target.locator("svg.animate-spin").isVisible()).toBe(true);
    await resolve(s, command);
    if (command === "logout") {
      await waitForCalls(s, (c) => c.some((x) => x.name === "recreate_window"));
      await resolve(s, "recreate_window");
    }
    await expect.poll(() => target.getAttribute("aria-busy")).toBe("false");
    expect(await s.invoked(command)).toHaveLength(1);
  });

  it("a double click on a popup's button answers once", async () => {
    const s = await popup("/popup/monitor");
    const close = s.page.getByRole("button", { name: "Close", exact: true });
    await close.dblclick();
    await s.page.keyboard.press("Escape");
    await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    expect(await s.invoked("close_popup")).toHaveLength(1);
  });
});

describe("focus", () => {
  it.each([
    ["login", "/login", "Enter"],
    ["login", "/login/form", "id"],
    ["setup", "/setup", "Next"],
    ["setup", "/setup/terms", "terms-agree"],
    ["setup", "/setup/identity", "file-drop"],
    [POPUP, "/popup/kick?reason=BY_ADMIN", "Close"],
    [POPUP, "/popup/survey", "Take the Survey"],
  ])("%s %s opens with the next step focused, and Tab never reaches the title bar", async (label, route, first) => {
    const s =
      label === "setup"
        ? await setup(route)
        : label === "login"
          ? await login(route)
          : await popup(route, { commands: { close_popup: { value: null } } });
    await expect.poll(() => focused(s)).toBe(first);
    // Tab runs through the page's controls (and out of the page), never the window controls.
    const stops = await tabStops(s, 8);
    expect(stops).not.toContain("title-bar");
    expect(stops.filter((x) => x !== "body").length).toBeGreaterThan(0);
  });

  it("Enter and Escape answer a popup", async () => {
    let s = await popup("/popup/monitor");
    await expect.poll(() => focused(s)).toBe("Close");
    await s.page.keyboard.press("Enter");
    await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    expect(await s.invoked("close_popup")).toEqual([{ resolved: false }]);
    s = await popup("/popup/kick?reason=BY_ADMIN");
    await expect.poll(() => focused(s)).toBe("Close");
    await s.page.keyboard.press("Escape");
    await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    expect(await s.invoked("close_popup")).toEqual([{ resolved: false }]);
  });

  it("names the icon buttons in the active language", async () => {
    const s = await popup("/popup/monitor", { store: { language: "ko-KR" } });
    const bar = s.page.getByTestId("title-bar");
    await bar.getByRole("button", { name: "창 닫기", exact: true }).waitFor();
    expect(await bar.getByRole("button", { name: "최소화", exact: true }).count()).toBe(1);
    const form = await login("/login/form", { store: { language: "ko-KR" } });
    expect(await form.page.getByRole("button", { name: "뒤로", exact: true }).count()).toBe(1);
  });
});

describe("identity step", () => {
  it("opens the dialog from anywhere on the field, keeps the focus there, and reveals the file's folder", async () => {
    const path = join(suite.files, "id.png");
    const s = await setup("/setup/identity", { dialogOpen: path });
    await expect.poll(() => focused(s)).toBe("file-drop");
    await s.page.keyboard.press("Enter");
    await expect.poll(() => s.page.getByTestId("file-drop").innerText()).toContain("id.png");
    expect(await focused(s)).toBe("file-drop");
    await s.page.getByTestId("file-drop").getByText("id.png").click();
    await waitForCalls(s, (c) => c.filter((x) => x.name === "open").length === 2);
    await s.page.getByRole("button", { name: "Open Folder" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "revealItemInDir"));
    expect(await s.calls("opener", "revealItemInDir")).toEqual([{ kind: "opener", name: "revealItemInDir", args: [path] }]);
    expect(await s.calls("dialog", "open")).toHaveLength(2);
  });

  it("keeps the candidate on the page while the document uploads", async () => {
    const s = await setup("/setup/identity", { dialogOpen: join(suite.files, "id.png") });
    await s.page.getByText("Drag and drop a file here or click to upload.").click();
    await expect.poll(() => s.page.getByTestId("file-drop").innerText()).toContain("id.png");
    await s.page.getByLabel("I have verified").check();
    await s.page.getByRole("button", { name: "Submit" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "upload_certificate"));
    const previous = s.page.getByRole("button", { name: "Previous" });
    expect(await previous.isDisabled()).toBe(true);
    await resolve(s, "upload_certificate");
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/setup");
  });
});

// WCAG contrast of an element's text against the first opaque background at or behind it, once
// its colours have settled: controls fade their colours, so a reading taken while the page's theme
// is still fading in is of neither theme.
const contrast = (s: Session, selector: string) =>
  s.page.locator(selector).first().evaluate(async (el) => {
    for (let n: Element | null = el; n; n = n.parentElement) {
      const fading = n.getAnimations().filter((a) => a instanceof CSSTransition);
      await Promise.all(fading.map((a) => a.finished.catch(() => undefined)));
    }
    const rgb = (v: string) => {
      const m = v.match(/^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/);
      if (!m) throw new Error(`unreadable colour ${v}`);
      return { c: [m[1], m[2], m[3]].map(Number), a: m[4] === undefined ? 1 : Number(m[4]) };
    };
    const lum = (c: number[]) => {
      const [r, g, b] = c.map((x) => {
        const v = x / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    let back: HTMLElement | null = el as HTMLElement;
    let bg = null as { c: number[]; a: number } | null;
    while (back) {
      const v = getComputedStyle(back).backgroundColor;
      if (v !== "rgba(0, 0, 0, 0)" && v !== "transparent") {
        bg = rgb(v);
        if (bg.a === 1) break;
      }
      back = back.parentElement;
    }
    const fg = rgb(getComputedStyle(el).color);
    if (!bg || bg.a !== 1 || fg.a !== 1) throw new Error("no opaque colours to compare");
    const [hi, lo] = [lum(fg.c), lum(bg.c)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  });

describe("contrast and theme", () => {
  it.each(["light", "dark"] as const)("keeps text at 4.5:1 or more and native controls in the %s theme", async (theme) => {
    const checks: [Session, string][] = [];
    const measure = async (s: Session, selectors: string[]) => {
      for (const sel of selectors) {
        await s.page.locator(sel).first().waitFor();
        const value = await contrast(s, sel);
        checks.push([s, sel]);
        expect(value, `${sel} in ${theme}`).toBeGreaterThanOrEqual(4.5);
      }
      expect(await s.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);
    };
    let s = await login("/login", { theme });
    await measure(s, ['[data-testid="banner-state"]', '[data-testid="banner-range"]', 'button:has-text("Enter")']);
    s = await login("/login", {
      theme,
      commands: { get_time: { value: NOW }, fetch_contest_list: { value: [contest("Started One", -3, -1, 2)] } },
    });
    await measure(s, ['[data-testid="banner-state"]']);
    s = await login("/login/form", {
      theme,
      commands: { get_time: { value: NOW }, login: { error: { message: "UNAUTHORIZED", args: [] } } },
    });
    await s.page.getByPlaceholder("M4P123456").fill("id");
    await s.page.getByPlaceholder("••••").fill("pw");
    await s.page.getByPlaceholder("••••").press("Enter");
    await measure(s, ['[role="alert"] p', "button[type=submit]"]);
    s = await setup("/setup", { theme });
    await measure(s, ['[data-testid="setup-timer"]', 'button:has-text("Next")']);
    await s.page.getByRole("button", { name: "Log Out" }).click();
    await measure(s, ['button.bg-danger-strong']);
    s = await popup("/popup/monitor", { theme });
    await measure(s, ['[data-testid="popup-text"]', '[data-testid="popup-title"]']);
    expect(checks.length).toBe(11);
  });

  it("keeps a long title on one line in the title bar, with the full text at hand", async () => {
    const s = await popup("/popup/monitor", { store: { language: "en" } });
    const title = s.page.getByTestId("window-title");
    await title.waitFor();
    const box = await s.page.getByTestId("title-bar").boundingBox();
    const own = await title.evaluate((el) => ({
      lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)),
      full: el.getAttribute("title"),
      cut: el.scrollWidth > el.clientWidth,
    }));
    expect(box?.height).toBe(36);
    expect(own.lines).toBe(1);
    expect(own.full).toBe("Multiple Monitors Detected");
  });
});

describe("idle cost", () => {
  it("the banner's canvas stops asking for frames while the page is hidden, and resumes when shown", async () => {
    const s = await login("/login");
    // Counts the animation frames and timers the page asks for, and those not yet run.
    await s.page.evaluate(() => {
      const w = window as unknown as { __pending: Set<string>; __asked: number; __hidden: boolean };
      w.__pending = new Set();
      w.__asked = 0;
      w.__hidden = false;
      const request = window.requestAnimationFrame.bind(window);
      const cancel = window.cancelAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => {
        const id = request((t) => {
          w.__pending.delete(`f${id}`);
          cb(t);
        });
        w.__pending.add(`f${id}`);
        w.__asked++;
        return id;
      };
      window.cancelAnimationFrame = (id) => {
        w.__pending.delete(`f${id}`);
        cancel(id);
      };
      const after = window.setTimeout.bind(window);
      const clear = window.clearTimeout.bind(window);
      window.setTimeout = ((cb: () => void, ms?: number) => {
        const id = after(() => {
          w.__pending.delete(`t${id}`);
          cb();
        }, ms);
        w.__pending.add(`t${id}`);
        return id;
      }) as typeof window.setTimeout;
      window.clearTimeout = ((id?: number) => {
        w.__pending.delete(`t${id}`);
        clear(id);
      }) as typeof window.clearTimeout;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => w.__hidden });
      Object.defineProperty(document, "visibilityState", {
        configurable: true,
        get: () => (w.__hidden ? "hidden" : "visible"),
      });
    });
    const asked = () => s.page.evaluate(() => (window as unknown as { __asked: number }).__asked);
    const pending = () => s.page.evaluate(() => (window as unknown as { __pending: Set<string> }).__pending.size);
    const setHidden = (hidden: boolean) =>
      s.page.evaluate((h) => {
        (window as unknown as { __hidden: boolean }).__hidden = h;
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    await s.page.getByTestId("matrix").waitFor();
    const start = await asked();
    await expect.poll(asked).toBeGreaterThan(start);
    await setHidden(true);
    await expect.poll(pending).toBe(0);
    // Still nothing after a few more turns of the page's loop (about 12 a second).
    const hidden = await asked();
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 350))));
    expect(await asked()).toBe(hidden + 1); // the frame this wait asked for itself
    await setHidden(false);
    await expect.poll(asked).toBeGreaterThan(hidden + 1);
  });

  it.each([
    ["reduce", false],
    ["no-preference", true],
  ] as const)("the banner with reduced motion '%s' is drawn, and animated: %s", async (reducedMotion, animated) => {
    const s = await login("/login");
    await s.page.emulateMedia({ reducedMotion });
    await s.page.reload();
    const canvas = s.page.getByTestId("matrix");
    await canvas.waitFor();
    // The drawn pixels: how many carry ink, and a digest of them all.
    const image = () =>
      canvas.evaluate((c: HTMLCanvasElement) => {
        const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
        let inked = 0;
        let digest = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3]) inked++;
          digest = (Math.imul(digest, 31) + d[i] * 65536 + d[i + 1] * 256 + d[i + 2] + d[i + 3]) | 0;
        }
        return { inked, digest };
      });
    // Once the code font is in, the banner has had its full drawing.
    await s.page.evaluate(() => document.fonts.load('16px "JetBrains Mono"'));
    await expect.poll(async () => (await image()).inked).toBeGreaterThan(0);
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const first = await image();
    // Counts the frames the page asks for from here on.
    await s.page.evaluate(() => {
      const w = window as unknown as { __asked: number };
      w.__asked = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => (w.__asked++, request(cb));
    });
    const asked = () => s.page.evaluate(() => (window as unknown as { __asked: number }).__asked);
    // No CSS animation runs on the page: one would have it rendered at every display frame.
    expect(await s.page.evaluate(() => document.getAnimations().map((a) => (a as CSSAnimation).animationName))).toEqual([]);
    const dot = s.page.getByTestId("banner-dot");
    const opacity = () => dot.evaluate((e) => getComputedStyle(e).opacity);
    if (animated) {
      await expect.poll(async () => (await image()).digest).not.toBe(first.digest);
      await expect.poll(asked).toBeGreaterThan(0);
      await expect.poll(opacity).not.toBe("1");
    } else {
      // Six painted frames' worth of the page's loop (about 12 a second): nothing is asked for,
      // nothing changes.
      await s.page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      expect(await asked()).toBe(0);
      expect(await image()).toEqual(first);
      expect(await opacity()).toBe("1");
    }
  });
});
