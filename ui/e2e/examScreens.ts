import { describe, expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import type { FakeConfig } from "./fakeBridge";
import { NOW, examCommands, sheetProblems } from "./examData";
import { checkContrast } from "./contrast";
import { en } from "../src/i18n/en";
import { CHAT_HISTORY_LIMIT } from "../src/lib/chatLog";
import { TOASTS_PER_FLUSH } from "../src/lib/pushBatch";
import { ko } from "../src/i18n/ko";

// The exam screens in both languages, both themes and at the smallest and a large window: every
// problem reachable, Korean drawn by the bundled faces on every surface (this machine has no
// Korean font), the footer within its 28 pixels. One test file per language, so that the two
// run side by side.
const suite = pageSuite(DIST);

// The language and the theme alone, where the window's size does not matter.
const LOOKS = (["en", "ko-KR"] as const).flatMap((language) =>
  (["light", "dark"] as const).map((theme) => ({ name: `${language} ${theme}`, language, theme, width: 1280, height: 800 })),
);

const CASES = (["en", "ko-KR"] as const).flatMap((language) =>
  (["light", "dark"] as const).flatMap((theme) =>
    [
      { width: 1280, height: 800 },
      { width: 1920, height: 1080 },
    ].map((size) => ({ name: `${language} ${theme} ${size.width}x${size.height}`, language, theme, ...size })),
  ),
);
type Case = (typeof CASES)[number];

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// The sample's four kinds, the code problem last, with Korean in its statement and code.
const problems = sheetProblems.map((p) =>
  p.type === "CODE"
    ? {
        ...p,
        description:
          "두 수의 합을 출력하세요.\n\n![그래프](https://images.example.test/broken.png)\n\n```cpp\n// 합을 구한다\nint main() {}\n```",
      }
    : p,
);

const testInfo = {
  id: "t-9",
  language: "c++",
  source: "// 한글 주석\nint main(){}",
  createdAt: "2026-05-01T10:01:00Z",
  error: null,
  testCases: [{ id: "0", input: "1 2", output: "정답 3", error: null, target: "3", status: "ACCEPTED", time: 12, memory: 2560 }],
};

function cfgFor(c: Case, code: boolean, over: Partial<FakeConfig> = {}, commands: Record<string, unknown> = {}): FakeConfig {
  return fakeConfig({
    label: "exam",
    theme: c.theme,
    store: { language: c.language },
    ...over,
    commands: examCommands(code, {
      get_stored_problems: { value: problems },
      get_stored_test_codes: { value: { "p-code": [{ id: "t-9", language: "c++", createdAt: "2026-05-01T10:01:00Z" }] } },
      get_test_code_info: { value: testInfo },
      get_code_submission_info: { value: { language: "c++", source: testInfo.source, groups: ["ACCEPTED"], error: null } },
      submit_code: { defer: true },
      test_code: { defer: true },
      ...commands,
    }) as FakeConfig["commands"],
  });
}

async function open(c: Case, route: string, cfg: FakeConfig, ready: string): Promise<Session> {
  const s = await suite.open(route, cfg, {
    "https://images.example.test/broken.png": { type: "image/png", body: Buffer.from("not an image") },
    "https://images.example.test/graph.png": { type: "image/png", body: PNG },
  });
  await s.page.setViewportSize({ width: c.width, height: c.height });
  await s.page.locator(ready).first().waitFor();
  return s;
}

const codePage = (c: Case, over: Partial<FakeConfig> = {}, commands: Record<string, unknown> = {}) =>
  open(c, "/exam", cfgFor(c, true, over, commands), ".monaco-editor");
const sheet = (c: Case, over: Partial<FakeConfig> = {}, commands: Record<string, unknown> = {}) =>
  open(c, "/exam", cfgFor(c, false, over, commands), "[data-testid=answer-sheet]");

const texts = (c: Case) => (c.language === "ko-KR" ? { ...en, ...ko, File: { ...en.File, ...ko.File } } : en);
const path = (s: Session) => new URL(s.page.url()).pathname;

const fake = (s: Session, fn: string, ...args: unknown[]) =>
  s.page.evaluate(
    ([f, a]) => (window as unknown as { __fake: Record<string, (...x: unknown[]) => unknown> }).__fake[f as string](...(a as unknown[])),
    [fn, args] as const,
  );

// Hangul drawn in an element's own faces, against the missing-glyph boxes of the same faces (a
// private-use character has no glyph anywhere). Without a face that has Hangul the two are as wide.
async function hangul(el: Locator) {
  return el.evaluate(async (host) => {
    // Out of the host's own layout (a flex column would stretch it), as wide as its text.
    const probe = (text: string) => {
      const span = document.createElement("span");
      span.textContent = text;
      span.style.whiteSpace = "pre";
      span.style.position = "absolute";
      host.appendChild(span);
      span.getBoundingClientRect();
      return span;
    };
    const glyphs = probe("한글 글꼴");
    const boxes = probe("\uE000\uE000 \uE000\uE000");
    await document.fonts.ready;
    const result = {
      family: getComputedStyle(glyphs).fontFamily,
      glyphs: glyphs.getBoundingClientRect().width,
      boxes: boxes.getBoundingClientRect().width,
    };
    glyphs.remove();
    boxes.remove();
    return result;
  });
}

async function expectHangul(el: Locator, face: "sans" | "mono") {
  const m = await hangul(el);
  expect(m.family.startsWith(face === "sans" ? '"Pretendard Variable"' : '"JetBrains Mono"'), m.family).toBe(true);
  expect(Math.abs(m.glyphs - m.boxes), JSON.stringify(m)).toBeGreaterThan(1);
}

export function examScreens(language: Case["language"]): void {
  describe.each(CASES.filter((c) => c.language === language))("exam screens, $name", (c) => {
    it("a code contest's list holds every problem; a choice opens the sheet at its card, is answered there, and the way back leads to the code", async () => {
      const s = await codePage(c);
      await expect.poll(() => path(s)).toBe("/exam/algorithm/3/history");
      const entries = s.page.getByTestId("sidebar").getByRole("button");
      expect(await entries.evaluateAll((b) => b.map((e) => e.getAttribute("data-type")))).toEqual(["CHOICE", "TEXT", "FILE", "CODE"]);
      await entries.nth(0).click();
      // The sheet stays at the problem: no bounce back to the code page.
      await s.page.getByTestId("answer-sheet").waitFor();
      expect(path(s)).toBe("/exam/sheet/0");
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe("problem-1");
      await expect.poll(() => s.page.locator("#problem-1").evaluate((e) => e.getBoundingClientRect().top)).toBeGreaterThanOrEqual(0);
      expect(await checkContrast(s.page)).toEqual([]);
      await s.page.locator("#problem-1").getByTestId("choice").nth(1).click();
      await waitForCalls(s, (calls) => calls.some((x) => x.name === "submit_choice"));
      expect(await s.invoked("submit_choice")).toEqual([{ problemId: "p-choice", choice: 2 }]);
      await s.emit("update_submission_list", [{ type: "CHOICE", id: "s1", problemId: "p-choice", createdAt: NOW, choice: 2 }]);
      await expect.poll(() => s.page.locator("#problem-1").getByTestId("choice").nth(1).getAttribute("aria-pressed")).toBe("true");
      // A text typed just before leaving the sheet is sent, not lost with the page.
      await s.page.locator("#problem-2 textarea").pressSequentially("abc", { delay: 0 });
      await s.page.getByTestId("to-code").click();
      await expect.poll(() => path(s)).toBe("/exam/algorithm/3/history");
      await waitForCalls(s, (calls) => calls.some((x) => x.name === "submit_text"));
      expect((await s.invoked("submit_text")).at(-1)).toEqual({ problemId: "p-text", text: "abc" });
      await s.page.locator(".monaco-editor").waitFor();
      expect(await entries.nth(0).getAttribute("data-answered")).toBe("true");
      expect(await entries.nth(3).getAttribute("aria-current")).toBe("page");
      expect(await checkContrast(s.page)).toEqual([]);
    });

    it("without code in the contest, the navigator's code problem opens its code page, whose list leads back to the sheet", async () => {
      const s = await sheet(c);
      await s.page.getByTestId("navigator").getByRole("button", { name: "4", exact: true }).click();
      await expect.poll(() => path(s)).toBe("/exam/algorithm/3/history");
      await s.page.getByRole("heading", { name: "4. Sum" }).waitFor();
      await s.page.getByTestId("sidebar").locator("button[data-type=FILE]").click();
      await expect.poll(() => path(s)).toBe("/exam/sheet/2");
      await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe("problem-3");
      // Its card is in view.
      const card = await s.page.locator("#problem-3").evaluate((e) => e.getBoundingClientRect());
      expect(card.top).toBeGreaterThanOrEqual(0);
      expect(card.bottom).toBeLessThanOrEqual(c.height);
    });

    it("toasts, dialogs, popovers and menus draw Korean with the bundled face", async () => {
      const s = await codePage(c);
      await s.emit("notice", "남은 시간은 2시간 40분입니다.");
      const toast = s.page.locator("[data-sonner-toast]").first();
      await toast.waitFor();
      await expectHangul(toast, "sans");
      // A popover: the exit panel.
      await s.page.getByRole("button", { name: texts(c).ExamWindow.Header.Exit.Title }).first().click();
      const panel = s.page.getByTestId("exit-panel");
      await panel.waitFor();
      await expectHangul(panel, "sans");
      await s.page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      // A menu: the settings.
      await s.page.getByRole("button", { name: c.language === "ko-KR" ? "설정" : "Settings" }).click();
      const menu = s.page.getByRole("menu");
      await menu.waitFor();
      await expectHangul(menu, "sans");
      await s.page.keyboard.press("Escape");
      // A dialog: restoring a test run's cases.
      await s.page.getByTestId("history-row").click();
      await s.page.getByTestId("test-detail").waitFor();
      await s.page.getByTestId("panel-slot").getByRole("button").click();
      const dialog = s.page.getByTestId("restore-dialog");
      await dialog.waitFor();
      await expectHangul(dialog, "sans");
    });

    it("Korean in the editor and in every monospace block is drawn as Hangul", async () => {
      const s = await codePage(c);
      await s.page.locator(".monaco-editor textarea").focus();
      await s.page.keyboard.press("Control+A");
      await s.page.keyboard.insertText("// 안녕하세요 한글 주석\nint main() {}\n");
      // The editor draws typed text on its next frame, which a busy machine can put off.
      const lines = s.page.locator(".monaco-editor .view-lines");
      await expect.poll(() => lines.innerText()).toContain("안녕하세요");
      // The comment as the editor drew it, against boxes in the editor's own faces.
      const drawn = await lines.evaluate(async (view) => {
        await document.fonts.ready;
        const span = [...view.querySelectorAll("span span")].find((e) => e.textContent?.includes("안녕하세요"));
        if (!span?.firstChild) return null;
        const text = span.firstChild.textContent!;
        const range = document.createRange();
        const at = text.indexOf("안녕하세요");
        range.setStart(span.firstChild, at);
        range.setEnd(span.firstChild, at + 5);
        const probe = document.createElement("span");
        probe.textContent = "\uE000".repeat(5);
        probe.style.whiteSpace = "pre";
        span.parentElement!.appendChild(probe);
        const result = { glyphs: range.getBoundingClientRect().width, boxes: probe.getBoundingClientRect().width, family: getComputedStyle(span).fontFamily };
        probe.remove();
        return result;
      });
      expect(drawn).not.toBeNull();
      expect(Math.abs(drawn!.glyphs - drawn!.boxes), JSON.stringify(drawn)).toBeGreaterThan(1);
      // The statement's code block, a test's output and a run's source.
      await expectHangul(s.page.getByTestId("code-block").locator("pre"), "mono");
      await s.page.getByTestId("history-row").click();
      await expectHangul(s.page.getByTestId("source").locator("pre"), "mono");
      await s.page.getByRole("link", { name: texts(c).ExamWindow.Panel.Test.Title, exact: true }).click();
      await s.page.getByTestId("test-row").first().click();
      await s.page.getByTestId("panel-slot").getByRole("button").click();
      await waitForCalls(s, (calls) => calls.some((x) => x.name === "test_code"));
      await fake(s, "resolve", "test_code", "t-9");
      await expect.poll(() => s.page.getByTestId("case-output").innerText()).toBe("정답 3");
      await expectHangul(s.page.getByTestId("case-output"), "mono");
    });

    it("the judge's progress keeps its text and percentage on one line beside a 144-pixel bar, inside the footer", async () => {
      const s = await codePage(c);
      await s.emit("language_status", { id: "cpp", state: "running", server_name: "clangd" });
      await s.page.getByTestId("submit-code").click();
      await waitForCalls(s, (calls) => calls.some((x) => x.name === "submit_code"));
      // The longest of the phases in either language.
      await s.emit("judge_progress", { status: "PREPARING_TESTS", progress: 0.42 });
      const item = s.page.getByTestId("judge-progress");
      await expect.poll(() => item.innerText()).toBe(`${texts(c).ExamWindow.Judge.Progress.PREPARING_TESTS} (42%)`);
      const m = await s.page.getByTestId("exam-footer").evaluate((footer) => {
        const box = (e: Element) => e.getBoundingClientRect();
        const item = footer.querySelector("[data-testid=judge-progress]")!;
        const text = item.querySelector("span")!;
        return {
          footer: box(footer),
          item: box(item),
          lines: new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size,
          bar: box(item.querySelector("[role=progressbar]")!).width,
          overflow: footer.scrollWidth - footer.clientWidth,
          parts: [...footer.querySelectorAll(":scope > div > *")].map(box),
        };
      });
      expect(m.footer.height).toBe(28);
      expect(m.lines).toBe(1);
      expect(m.bar).toBe(144);
      expect(m.overflow).toBe(0);
      for (const r of [m.item, ...m.parts]) {
        expect(r.left).toBeGreaterThanOrEqual(m.footer.left);
        expect(r.right).toBeLessThanOrEqual(m.footer.right + 0.5);
        expect(r.top).toBeGreaterThanOrEqual(m.footer.top);
        expect(r.bottom).toBeLessThanOrEqual(m.footer.bottom + 0.5);
      }
    });

    it("the chat input opens 48 pixels tall and grows with its text to 160", async () => {
      const s = await codePage(c);
      await s.page.getByRole("button", { name: texts(c).ExamWindow.Chat.Title }).click();
      const input = s.page.getByTestId("chat-panel").locator("textarea");
      const height = () => input.evaluate((e) => e.getBoundingClientRect().height);
      await input.waitFor();
      await expect.poll(height).toBe(48);
      await input.fill("one\ntwo\nthree");
      await expect.poll(height).toBeGreaterThan(48);
      expect(await height()).toBeLessThan(160);
      await input.fill(Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n"));
      await expect.poll(height).toBe(160);
      await input.fill("");
      await expect.poll(height).toBe(48);
    });

    it("chat bubbles wrap a long word, and a sentence only between its words", async () => {
      const s = await sheet(c);
      await s.page.getByRole("button", { name: texts(c).ExamWindow.Chat.Title }).click();
      const words = "Please keep your camera switched on and your microphone unmuted for the whole examination period";
      const token = "x".repeat(300);
      await s.emit("chat", words);
      await s.emit("chat", token);
      const bubbles = s.page.getByTestId("chat-entry").locator("p");
      await expect.poll(() => bubbles.count()).toBe(2);
      // Every word of the sentence on one line: lines break between words.
      const split = await bubbles.nth(0).evaluate((p) => {
        const node = p.firstChild!;
        const text = node.textContent!;
        const out: string[] = [];
        let at = 0;
        for (const word of text.split(" ")) {
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + word.length);
          if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) out.push(word);
          at += word.length + 1;
        }
        return { out, lines: new Set([...p.getClientRects()].map((r) => r.top)).size, height: p.getBoundingClientRect().height };
      });
      expect(split.out).toEqual([]);
      expect(split.height).toBeGreaterThan(40);
      // The long word wraps inside its bubble.
      const long = await bubbles.nth(1).evaluate((p) => ({ scroll: p.scrollWidth, client: p.clientWidth, height: p.getBoundingClientRect().height }));
      expect(long.scroll).toBeLessThanOrEqual(long.client);
      expect(long.height).toBeGreaterThan(40);
    });

    it("a file that is not a .zip is refused with the reason in the card, and the dialog speaks the interface's language", async () => {
      const s = await sheet(c, { dialogOpen: "/home/k/project.ZIP" });
      const t = texts(c);
      const card = s.page.locator("#problem-3");
      await card.getByTestId("file-drop").click();
      await waitForCalls(s, (calls) => calls.some((x) => x.kind === "dialog" && x.name === "open"));
      const line = card.getByTestId("error-line");
      await expect.poll(() => line.innerText()).toContain(t.File.OnlyZip);
      expect(await s.invoked("submit_file")).toEqual([]);
      expect(await checkContrast(s.page)).toEqual([]);
      expect.soft((await s.calls("dialog", "open"))[0].args).toEqual([
        {
          title: t.File.Dialog.Title,
          acceptLabel: t.File.Dialog.Open,
          cancelLabel: t.File.Dialog.Cancel,
          filters: [{ name: t.File.Filter.Zip, extensions: ["zip"] }],
          multiple: false,
        },
      ]);
      // The same file under its proper name is taken, and the reason goes.
      const field = await card.getByTestId("file-drop").boundingBox();
      const at = { x: field!.x + field!.width / 2, y: field!.y + field!.height / 2 };
      await fake(s, "drag", { kind: "over", paths: [], position: at });
      await fake(s, "drag", { kind: "drop", paths: ["/home/k/project.zip"], position: at });
      await waitForCalls(s, (calls) => calls.some((x) => x.name === "submit_file"));
      expect(await s.invoked("submit_file")).toEqual([{ problemId: "p-file", path: "/home/k/project.zip" }]);
      await expect.poll(() => line.innerText()).toBe("");
    });

    it("the theme chosen in the exam window reaches the survey popup opened after it", async () => {
      const s = await sheet(c);
      const other = c.theme === "light" ? "dark" : "light";
      await s.page.getByRole("button", { name: c.language === "ko-KR" ? "설정" : "Settings" }).click();
      await s.page.getByRole("menuitem", { name: texts(c).ExamWindow.Settings.Theme[other === "dark" ? "Dark" : "Light"] }).click();
      await expect.poll(() => s.page.evaluate(() => document.documentElement.className)).toContain(other);
      // The popup is another window of the same application (its own window reports the old theme).
      const popup = await s.context.newPage();
      await popup.goto(`${suite.origin}/popup/survey`);
      await popup.getByTestId("popup-title").waitFor();
      expect(await popup.evaluate(() => document.documentElement.className)).toContain(other);
      await popup.close();
    });

    it("the code page without a code problem says so in words", async () => {
      const s = await open(c, "/exam/algorithm/0", cfgFor(c, true, {}, { get_stored_problems: { value: [] } }), "[data-testid=no-code-problem]");
      expect(await s.page.getByTestId("no-code-problem").innerText()).toBe(texts(c).ExamWindow.Sheet.NoCode);
      expect(await checkContrast(s.page)).toEqual([]);
    });

    it("a statement image that cannot be loaded shows its alt text in a box", async () => {
      const s = await codePage(c);
      const box = s.page.getByTestId("statement").getByTestId("broken-image");
      await box.waitFor();
      expect(await box.innerText()).toBe("그래프");
      expect(await s.page.getByTestId("statement").locator("img").count()).toBe(0);
      expect(await checkContrast(s.page)).toEqual([]);
    });
  });

  describe.each(LOOKS.filter((c) => c.language === language))("exam frame, $name", (c) => {
    it("a flood of notices keeps the newest entries up to the bound, the newest in view, and few toasts while the pointer holds them", async () => {
      const s = await codePage(c);
      await s.page.getByRole("button", { name: texts(c).ExamWindow.Chat.Title }).click();
      await s.emit("notice", "first");
      const entries = s.page.getByTestId("chat-entry");
      await expect.poll(() => entries.count()).toBe(1);
      // The pointer on the toasts stops their timers: only the page's own bound removes them.
      await s.page.locator("[data-sonner-toast]").first().hover();
      const rounds = 5;
      const perRound = 600;
      for (let r = 0; r < rounds; r++) {
        // One round in one task: one flush of the page's batch.
        await s.page.evaluate(
          ([from, n]) => {
            const fake = (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake;
            for (let i = from; i < from + n; i++) fake.emit("notice", `flood ${i}`);
          },
          [r * perRound, perRound] as const,
        );
        await expect.poll(() => entries.last().locator("p").innerText()).toBe(`flood ${(r + 1) * perRound - 1}`);
        // The round's newest notice is a toast too (the toasts of a flood come at most once a second).
        await s.page.locator("[data-sonner-toast]", { hasText: `flood ${(r + 1) * perRound - 1}` }).waitFor();
      }
      const sent = rounds * perRound;
      expect(await entries.count()).toBe(CHAT_HISTORY_LIMIT);
      expect(await entries.first().locator("p").innerText()).toBe(`flood ${sent - CHAT_HISTORY_LIMIT}`);
      expect(await entries.last().getAttribute("data-type")).toBe("notice");
      // The newest entry is scrolled into the list's view.
      const list = s.page.getByTestId("chat-entries");
      await expect
        .poll(async () => {
          const box = await list.evaluate((e) => e.getBoundingClientRect().bottom);
          const last = await entries.last().evaluate((e) => e.getBoundingClientRect().bottom);
          return last <= box + 0.5 && last > 0;
        })
        .toBe(true);
      await expect.poll(() => s.page.locator("[data-sonner-toast]").count()).toBeLessThanOrEqual(TOASTS_PER_FLUSH);
      // A message of the candidate's own still lands after the flood, as the newest.
      const input = s.page.getByTestId("chat-panel").locator("textarea");
      await input.fill("after the flood");
      await input.press("Enter");
      await expect.poll(() => entries.last().getAttribute("data-type")).toBe("user");
      expect(await entries.count()).toBe(CHAT_HISTORY_LIMIT);
    });

    it("the footer's language state survives a visit to the answer sheet, and shows what came meanwhile", async () => {
      const s = await codePage(c, {}, {
        language_start: {
          value: {
            workspace_root: "/ws/cpp",
            document_uri: "file:///ws/cpp/contest/problem/p-code/cpp/main.cpp",
            status: { id: "cpp", state: "running", server_name: "clangd" },
          },
        },
      });
      const status = s.page.getByTestId("lsp-status");
      const calls = await waitForCalls(s, (x) => x.some((y) => y.name === "language_lsp_out"));
      const init = calls.find((x) => x.name === "language_lsp_out")!.args as { message: { id: number } };
      await s.emit("language_lsp_in", { server_id: "cpp", message: { jsonrpc: "2.0", id: init.message.id, result: { capabilities: {} } } });
      await expect.poll(() => status.getAttribute("data-state")).toBe("running");
      const sidebar = s.page.getByTestId("sidebar");
      const roundTrip = async (away?: () => Promise<void>) => {
        await sidebar.locator("button[data-type=CHOICE]").click();
        await s.page.getByTestId("answer-sheet").waitFor();
        expect(await status.count()).toBe(0);
        await away?.();
        await s.page.getByTestId("to-code").click();
        await s.page.locator(".monaco-editor").waitFor();
      };
      await roundTrip();
      await expect.poll(() => status.count()).toBe(1);
      expect(await status.getAttribute("data-state")).toBe("running");
      expect(await status.innerText()).toContain("clangd");
      expect(await checkContrast(s.page)).toEqual([]);
      // The server stops while the sheet is shown: the code page shows that, not the old state.
      await roundTrip(() => s.emit("language_status", { id: "cpp", state: "error", server_name: "clangd" }));
      await expect.poll(() => status.count()).toBe(1);
      expect(await status.getAttribute("data-state")).toBe("error");
      expect(await status.innerText()).toContain("clangd");
    });

    it("toasts take the window's theme, follow a change of it, and keep 4.5:1", async () => {
      const s = await sheet(c);
      // A notice (information) and a refused answer (error): each shown, kept up (the error by the
      // pointer, which stops its timer; the notice by being pushed again), and measured once it
      // has faded in.
      const readable = async (theme: string, tag: string) => {
        await s.emit("notice", `Notice ${tag}`);
        await s.emit("answer_refused", { problemId: "p-text" });
        for (const type of ["info", "error"]) {
          const selector = `[data-sonner-toast][data-type=${type}]`;
          const toast = s.page.locator(selector).last();
          await toast.waitFor();
          await toast.hover();
          await expect
            .poll(async () => {
              if (type === "info") await s.emit("notice", `Notice ${tag}`);
              return checkContrast(s.page, 4.5, selector);
            })
            .toEqual([]);
          expect(await toast.isVisible()).toBe(true);
          expect(await toast.evaluate((e) => e.closest("[data-sonner-toaster]")!.getAttribute("data-sonner-theme"))).toBe(theme);
        }
      };
      await readable(c.theme, "one");
      const other = c.theme === "light" ? "dark" : "light";
      await s.page.getByRole("button", { name: c.language === "ko-KR" ? "설정" : "Settings" }).click();
      await s.page.getByRole("menuitem", { name: texts(c).ExamWindow.Settings.Theme[other === "dark" ? "Dark" : "Light"] }).click();
      await expect.poll(() => s.page.evaluate(() => document.documentElement.className)).toContain(other);
      await s.page.keyboard.press("Escape");
      // The toasts of the first theme go on their own; new ones come in the new theme.
      await expect.poll(() => s.page.locator("[data-sonner-toast]").count()).toBe(0);
      await readable(other, "two");
    });
  });
}
