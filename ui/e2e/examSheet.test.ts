import { describe, expect, it } from "vitest";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import type { FakeConfig } from "./fakeBridge";
import { examCommands, sheetProblems } from "./examData";
import { checkContrast } from "./contrast";

const suite = pageSuite(DIST);

async function exam(over: Partial<FakeConfig> = {}, commands: Record<string, unknown> = {}) {
  const cfg = fakeConfig({ label: "exam", ...over, commands: examCommands(false, commands) as FakeConfig["commands"] });
  const s = await suite.open("/exam", cfg);
  await s.page.setViewportSize({ width: 1400, height: 860 });
  await s.page.getByTestId("answer-sheet").waitFor();
  return s;
}

const fake = (s: Session, fn: string, ...args: unknown[]) =>
  s.page.evaluate(
    ([f, a]) => (window as unknown as { __fake: Record<string, (...x: unknown[]) => unknown> }).__fake[f as string](...(a as unknown[])),
    [fn, args] as const,
  );

const sub = (over: object) => ({ id: "s1", createdAt: "2026-05-01T10:00:00Z", ...over });

describe("exam frame", () => {
  it("loads the four lists, shows the time box, the candidate and the connection, and shows the window", async () => {
    const s = await exam();
    await waitForCalls(s, (c) => c.some((x) => x.kind === "window" && x.name === "show"));
    const names = (await s.calls("invoke")).map((c) => c.name);
    for (const n of ["get_stored_problems", "get_stored_submissions", "get_stored_test_codes", "is_exam_session_active"]) {
      expect(names.filter((x) => x === n)).toHaveLength(1);
    }
    expect(await s.page.getByTestId("time-left").innerText()).toBe("15:00 left");
    expect(await s.page.getByTestId("time-table").innerText()).toBe("09:15 ~ 10:15");
    expect(await s.page.getByTestId("time-box").getByRole("progressbar").getAttribute("aria-valuenow")).toBe("75");
    const footer = s.page.getByTestId("exam-footer");
    expect(await footer.innerText()).toContain("M4P000123");
    expect(await footer.innerText()).toContain("Kim Minji");
    expect(await footer.innerText()).toContain("Connected");
    await s.emit("socket_connection", false);
    await expect.poll(() => footer.innerText()).toContain("Connecting...");
    await s.emit("socket_connection", "nonsense");
    await s.emit("update_time", "2026-05-01T10:05:00Z");
    await expect.poll(() => s.page.getByTestId("time-left").innerText()).toBe("10:00 left");
    expect(await footer.innerText()).toContain("Connecting...");
    // The window's buttons stay out of the tab order.
    for (const name of ["minimize", "maximize", "close"]) {
      expect(await s.page.getByRole("button", { name }).getAttribute("tabindex")).toBe("-1");
    }
  });

  it("exits through the popover: the box is cleared on every opening, a failure is a toast", async () => {
    const s = await exam();
    const open = () => s.page.getByRole("button", { name: "Exit" }).first().click();
    await open();
    const panel = s.page.getByTestId("exit-panel");
    const confirm = panel.getByRole("button", { name: "Exit" });
    expect(await confirm.isDisabled()).toBe(true);
    // The next step has the focus.
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe("exit-agree");
    await s.page.keyboard.press("Space");
    expect(await confirm.isEnabled()).toBe(true);
    await s.page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await open();
    expect(await panel.getByRole("button", { name: "Exit" }).isDisabled()).toBe(true);
    await panel.getByLabel("I understand.").check();
    await panel.getByRole("button", { name: "Exit" }).click();
    // One click, one call, a visible running state.
    await waitForCalls(s, (c) => c.some((x) => x.name === "exit_contest"));
    expect(await panel.getByRole("button").last().getAttribute("aria-busy")).toBe("true");
    await panel.getByRole("button").last().click({ force: true });
    expect(await s.invoked("exit_contest")).toHaveLength(1);
    await fake(s, "reject", "exit_contest", { message: "NETWORK_ERROR", args: [] });
    await s.page.getByText("Failed to connect to the server.").waitFor();
    expect(await panel.getByRole("button").last().isEnabled()).toBe(true);
  });

  it("chat: Enter sends the trimmed text, Shift+Enter breaks the line, blanks are refused, notices arrive as toasts and entries", async () => {
    const s = await exam();
    await s.emit("notice", "Ten minutes\nleft");
    await s.page.getByText("Ten minutes").first().waitFor();
    await s.page.getByRole("button", { name: "Chat" }).click();
    const input = s.page.getByPlaceholder("Type a message...");
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    const entries = s.page.getByTestId("chat-entry");
    // The toast shows at once; the entry comes with the next batch.
    await expect.poll(() => entries.count()).toBe(1);
    const squash = (t: string) => t.replace(/\n+/g, "\n");
    expect(squash(await entries.first().innerText())).toBe("Notice\nTen minutes\nleft");
    const send = s.page.getByRole("button", { name: "Send" });
    await input.fill("  \n ");
    expect(await send.isDisabled()).toBe(true);
    await input.press("Enter");
    await input.fill("");
    await input.pressSequentially("  hello");
    await input.press("Shift+Enter");
    await input.pressSequentially("there  ");
    expect(await input.inputValue()).toBe("  hello\nthere  ");
    await input.press("Enter");
    await expect.poll(() => input.inputValue()).toBe("");
    expect(await s.invoked("send_chat")).toEqual([{ message: "hello\nthere" }]);
    await s.emit("chat", "Please keep your camera on.");
    await expect.poll(() => entries.count()).toBe(3);
    expect(await entries.nth(1).getAttribute("data-type")).toBe("user");
    expect(squash(await entries.nth(2).innerText())).toBe("Proctor\nPlease keep your camera on.");
    // The input holds at most 1,000 characters.
    await input.fill("x".repeat(1200));
    expect((await input.inputValue()).length).toBe(1000);
  });

  it("a chat message that fails to send stays in the input", async () => {
    const s = await exam({}, { send_chat: { error: { message: "NETWORK_ERROR", args: [] } } });
    await s.page.getByRole("button", { name: "Chat" }).click();
    const input = s.page.getByPlaceholder("Type a message...");
    await input.fill("help");
    await s.page.getByRole("button", { name: "Send" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "send_chat"));
    expect(await input.inputValue()).toBe("help");
    expect(await s.page.getByTestId("chat-entry").count()).toBe(0);
  });
});

describe("answer sheet", () => {
  it("answers a choice, a text and a file with the exact arguments; the navigator follows the merged list", async () => {
    const s = await exam({ dialogOpen: "/home/k/answer.zip" });
    expect(await s.page.getByTestId("problem-card").count()).toBe(3);
    // One button per problem, besides the way to the code problems.
    expect(await s.page.getByTestId("navigator").locator("button[data-type]").count()).toBe(4);
    await s.page.getByTestId("choice").nth(2).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_choice"));
    expect(await s.invoked("submit_choice")).toEqual([{ problemId: "p-choice", choice: 3 }]);
    await s.emit("update_submission_list", [sub({ type: "CHOICE", problemId: "p-choice", choice: 3 })]);
    await expect.poll(() => s.page.getByTestId("choice").nth(2).getAttribute("aria-pressed")).toBe("true");
    expect(await s.page.getByTestId("navigator").getByRole("button", { name: "1" }).getAttribute("data-answered")).toBe("true");

    const area = s.page.getByPlaceholder("답변을 입력하세요...");
    await area.pressSequentially("abc");
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_text"));
    expect(await s.invoked("submit_text")).toEqual([{ problemId: "p-text", text: "abc" }]);
    await area.fill("");
    await waitForCalls(s, (c) => c.filter((x) => x.name === "submit_text").length === 2);
    expect((await s.invoked("submit_text"))[1]).toEqual({ problemId: "p-text", text: "" });
    await s.emit("update_submission_list", [
      sub({ type: "CHOICE", problemId: "p-choice", choice: 3 }),
      sub({ id: "s2", type: "TEXT", problemId: "p-text", text: "" }),
    ]);
    expect(await s.page.getByTestId("navigator").getByRole("button", { name: "2" }).getAttribute("data-answered")).toBe("false");

    const card = s.page.locator("#problem-3");
    await card.getByRole("button", { name: "Select" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_file"));
    expect(await s.invoked("submit_file")).toEqual([{ problemId: "p-file", path: "/home/k/answer.zip" }]);
    const dialog = (await s.calls("dialog", "open"))[0].args as { filters: { extensions: string[] }[] }[];
    expect(dialog[0].filters.map((f) => f.extensions)).toEqual([["zip"]]);
    await s.emit("file_progress", { fileId: "f1", status: "PENDING", progress: 0 });
    await s.emit("file_progress", { fileId: "f1", status: "UPLOADING", progress: 0.42 });
    await expect.poll(() => card.innerText()).toContain("업로드 중... (42%)");
    await fake(s, "reject", "submit_file", { message: "FILE_TOO_LARGE", args: [] });
    await card.getByText("File too large.").waitFor();
    // The path chosen in this window can be shown in its folder, once the card shows a file.
    await s.emit("update_submission_list", [
      sub({ id: "s3", type: "FILE", problemId: "p-file", file: { id: "f1", name: "answer.zip", size: 2048 } }),
    ]);
    await card.getByRole("button", { name: "Open Folder" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.kind === "opener" && x.name === "revealItemInDir"));
    expect((await s.calls("opener", "revealItemInDir"))[0].args).toEqual(["/home/k/answer.zip"]);
  });

  it("a file answer is followed past the command to its transfer's end; a failed transfer shows in the card", async () => {
    const s = await exam({ dialogOpen: "/home/k/answer.zip" });
    const card = s.page.locator("#problem-3");
    await card.getByRole("button", { name: "Select" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_file"));
    await s.emit("file_progress", { fileId: "f1", status: "PENDING", progress: 0 });
    await fake(s, "resolve", "submit_file", null);
    await s.emit("file_progress", { fileId: "f1", status: "UPLOADING", progress: 0.6 });
    await expect.poll(() => card.innerText()).toContain("업로드 중... (60%)");
    await s.emit("file_progress", { fileId: "f1", status: "ERROR", progress: 0.6 });
    await card.getByText("The file could not be uploaded. Please choose it again.").waitFor();
    // The card is free for another try.
    await card.getByRole("button", { name: "Select" }).click();
    await waitForCalls(s, (c) => c.filter((x) => x.name === "submit_file").length === 2);
  });

  it("drops only zip files on a file card", async () => {
    const s = await exam();
    const field = s.page.locator("#problem-3").getByTestId("file-drop");
    await field.scrollIntoViewIfNeeded();
    const box = await field.boundingBox();
    if (!box) throw new Error("no drop field");
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    for (const p of ["/d/a.ZIP", "/d/a.tar.gz", "/d/b.zip"]) {
      await fake(s, "drag", { kind: "over", paths: [], position: at });
      await fake(s, "drag", { kind: "drop", paths: [p], position: at });
    }
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_file"));
    expect(await s.invoked("submit_file")).toEqual([{ problemId: "p-file", path: "/d/b.zip" }]);
  });

  it("sends a pending text answer before exit_contest", async () => {
    const s = await exam();
    await s.page.getByPlaceholder("답변을 입력하세요...").pressSequentially("last words", { delay: 0 });
    await s.page.getByRole("button", { name: "Exit" }).first().click();
    await s.page.getByTestId("exit-panel").getByLabel("I understand.").check();
    await s.page.getByTestId("exit-panel").getByRole("button", { name: "Exit" }).click();
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "exit_contest"));
    const order = calls.filter((c) => c.name === "submit_text" || c.name === "exit_contest").map((c) => c.name);
    expect(order.at(-1)).toBe("exit_contest");
    expect(order.at(-2)).toBe("submit_text");
    expect((await s.invoked("submit_text")).at(-1)).toEqual({ problemId: "p-text", text: "last words" });
  });

  it("bookmarks and the Korean texts; contrast holds in light and dark, in both languages", async () => {
    for (const [theme, language] of [
      ["light", "en"],
      ["dark", "ko-KR"],
      ["dark", "en"],
      ["light", "ko-KR"],
    ] as const) {
      const s = await exam({ theme, store: { language } });
      await s.page.locator("#problem-2").getByRole("button", { name: "북마크" }).click();
      expect(await s.page.getByTestId("navigator").getByRole("button", { name: "2" }).getAttribute("data-bookmarked")).toBe("true");
      const nav = await s.page.getByTestId("navigator").innerText();
      expect(nav).toContain("제출하지 않음");
      expect(nav).toContain("제출 완료");
      if (language === "ko-KR") {
        expect(await s.page.getByTestId("time-left").innerText()).toBe("남은 시간: 15:00");
        expect(await s.page.locator("#problem-1").innerText()).toContain("5점");
      } else {
        expect(await s.page.locator("#problem-1").innerText()).toContain("5 pts");
      }
      await s.page.getByRole("button", { name: /Chat|채팅/ }).click();
      await s.emit("notice", "공지 사항");
      expect(await checkContrast(s.page)).toEqual([]);
    }
  });
});

describe("exam frame under pushes and failures", () => {
  it("keeps a list pushed while the first reads are under way", async () => {
    const cfg = fakeConfig({
      label: "exam",
      commands: examCommands(false, { get_stored_problems: { defer: true } }) as FakeConfig["commands"],
    });
    const s = await suite.open("/exam", cfg);
    await waitForCalls(s, (c) => c.some((x) => x.name === "get_stored_problems"));
    // The server pushes the new list before the read answers with the old one.
    const text = sheetProblems.find((p) => p.type === "TEXT");
    await s.emit("update_problem_list", [text]);
    await s.emit("notice", "Read the rules");
    await fake(s, "resolve", "get_stored_problems", sheetProblems);
    await s.page.getByTestId("answer-sheet").waitFor();
    await expect.poll(() => s.page.getByTestId("problem-card").count()).toBe(1);
    await s.page.getByText("Read the rules").first().waitFor();
  });

  it("keeps what is pushed while the exam's screens are still loading", async () => {
    const cfg = fakeConfig({ label: "exam", commands: examCommands(false) as FakeConfig["commands"] });
    const text = sheetProblems.find((p) => p.type === "TEXT");
    let held = false;
    // The server pushes while the window still fetches the exam's screens.
    const s = await suite.open("/exam", cfg, {}, async (context) => {
      await context.route(/\/assets\/examRoutes-[^/]*\.js$/, async (route) => {
        held = true;
        await context.pages()[0].evaluate((list) => {
          const fake = (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake;
          fake.emit("update_problem_list", list);
          fake.emit("notice", "Pushed while loading");
        }, [text]);
        await route.continue();
      });
    });
    await s.page.getByTestId("answer-sheet").waitFor();
    expect(held).toBe(true);
    await s.page.getByText("Pushed while loading").first().waitFor();
    await expect.poll(() => s.page.getByTestId("problem-card").count()).toBe(1);
  });

  it("a failed first read leaves the frame usable: the clock, the exit, a toast, and the next push fills the list", async () => {
    const cfg = fakeConfig({
      label: "exam",
      commands: examCommands(false, {
        get_stored_submissions: { error: { message: "NETWORK_ERROR", args: [] } },
      }) as FakeConfig["commands"],
    });
    const s = await suite.open("/exam", cfg);
    await s.page.getByTestId("answer-sheet").waitFor();
    await s.page.getByText("Failed to connect to the server.").waitFor();
    expect(await s.page.getByTestId("time-left").innerText()).toBe("15:00 left");
    expect(await s.page.getByRole("button", { name: "Exit" }).first().isVisible()).toBe(true);
    await s.emit("update_submission_list", [sub({ type: "TEXT", problemId: "p-text", text: "kept" })]);
    await expect.poll(() => s.page.getByPlaceholder("답변을 입력하세요...").inputValue()).toBe("kept");
  });

  it("a stored text that arrives after the card appeared is shown, and typing continues from it", async () => {
    const s = await exam();
    const area = s.page.getByPlaceholder("답변을 입력하세요...");
    await s.emit("update_submission_list", [sub({ type: "TEXT", problemId: "p-text", text: "stored" })]);
    await expect.poll(() => area.inputValue()).toBe("stored");
    await area.press("End");
    await area.pressSequentially("!");
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_text"));
    expect(await s.invoked("submit_text")).toEqual([{ problemId: "p-text", text: "stored!" }]);
    // Once the candidate typed, an older push does not overwrite the card.
    await s.emit("update_submission_list", [sub({ type: "TEXT", problemId: "p-text", text: "stored" })]);
    await s.page.waitForTimeout(100);
    expect(await area.inputValue()).toBe("stored!");
  });

  it("a link inside a choice opens nothing as an answer; the navigator moves the focus into the card", async () => {
    const problems = [
      { ...sheetProblems[0], choices: ["See [the table](https://example.test/t)", "6", "7", "8"] },
      ...sheetProblems.slice(1),
    ];
    const s = await exam({}, { get_stored_problems: { value: problems } });
    await s.page.getByTestId("choice").first().getByRole("link").click();
    await s.page.getByTestId("choice").nth(1).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_choice"));
    expect(await s.invoked("submit_choice")).toEqual([{ problemId: "p-choice", choice: 2 }]);
    await s.page.getByTestId("navigator").getByRole("button", { name: "2" }).click();
    await expect.poll(() => s.page.evaluate(() => document.activeElement?.id)).toBe("problem-2");
    await s.page.keyboard.press("Tab");
    await s.page.keyboard.press("Tab");
    expect(await s.page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
  });

  it("an exit under way survives the panel closing: reopened, it still runs and refuses a second one", async () => {
    const s = await exam();
    const open = () => s.page.getByRole("button", { name: "Exit" }).first().click();
    await open();
    const panel = s.page.getByTestId("exit-panel");
    await panel.getByLabel("I understand.").check();
    await panel.getByRole("button", { name: "Exit" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "exit_contest"));
    await s.page.keyboard.press("Escape");
    await panel.waitFor({ state: "detached" });
    await open();
    expect(await panel.getByRole("button").last().getAttribute("aria-busy")).toBe("true");
    await panel.getByRole("button").last().click({ force: true });
    expect(await s.invoked("exit_contest")).toHaveLength(1);
  });
});

