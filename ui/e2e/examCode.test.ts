import { describe, expect, it } from "vitest";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import type { FakeConfig } from "./fakeBridge";
import { examCommands } from "./examData";
import { checkContrast } from "./contrast";

const suite = pageSuite(DIST);

// A 1-pixel PNG for the statement's outside image.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

async function codePage(route = "/exam", over: Partial<FakeConfig> = {}, commands: Record<string, unknown> = {}, ready = ".monaco-editor") {
  const cfg = fakeConfig({
    label: "exam",
    ...over,
    commands: examCommands(true, {
      submit_code: { defer: true },
      test_code: { defer: true },
      get_code_submission_info: {
        value: { language: "pypy3", source: "print(sum(map(int, input().split())))", groups: ["ACCEPTED", "WRONG_ANSWER"], error: null },
      },
      get_test_code_info: { value: testInfo },
      ...commands,
    }) as FakeConfig["commands"],
  });
  const s = await suite.open(route, cfg, { "https://images.example.test/graph.png": { type: "image/png", body: PNG } });
  await s.page.setViewportSize({ width: 1600, height: 900 });
  await s.page.locator(ready).waitFor();
  return s;
}

const testInfo = {
  id: "t-9",
  language: "c++",
  source: "int main(){}",
  createdAt: "2026-05-01T10:01:00Z",
  error: null,
  testCases: [
    { id: "0", input: "1 2", output: "3", error: null, target: "3", status: "ACCEPTED", time: 12, memory: 2560 },
    { id: "1", input: "5 5", output: "9", error: null, target: "10", status: "WRONG_ANSWER", time: 15, memory: 0 },
    { id: "2", input: "7 7", output: "14", error: null, target: "14", status: "ACCEPTED", time: 3, memory: 1024 },
  ],
};

const fake = (s: Session, fn: string, ...args: unknown[]) =>
  s.page.evaluate(
    ([f, a]) => (window as unknown as { __fake: Record<string, (...x: unknown[]) => unknown> }).__fake[f as string](...(a as unknown[])),
    [fn, args] as const,
  );

// The editor draws spaces as no-break spaces.
const shown = async (s: Session) => (await s.page.locator(".view-lines").innerText()).replace(/\u00a0/g, " ");

describe("code problem page", () => {
  it("opens the first problem with the history panel, the template, the statement and its outside image", async () => {
    const s = await codePage();
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/exam/algorithm/0/history");
    await waitForCalls(s, (c) => c.some((x) => x.kind === "window" && x.name === "show"));
    expect(await s.page.getByTestId("language").inputValue()).toBe("c++");
    await expect.poll(() => shown(s)).toContain("std::cout");
    const limits = await s.page.getByTestId("limits").innerText();
    expect(limits).toContain("Score 100");
    expect(limits).toContain("Memory Limit 256MB");
    expect(await s.page.getByTestId("limits").locator("strong").count()).toBe(3);
    await expect.poll(() => s.page.getByTestId("statement").locator("img").evaluate((i: HTMLImageElement) => i.naturalWidth)).toBe(1);
    expect(await s.page.getByTestId("statement").locator(".katex").count()).toBeGreaterThan(0);
    expect(await s.page.getByText("No history yet.").count()).toBe(1);
    expect(await s.page.getByTestId("cursor").innerText()).toBe("1:1");
  });

  it("submits: judge progress drives the footer and the history to the verdict, then the detail opens", async () => {
    const s = await codePage();
    await s.page.getByTestId("language").selectOption("pypy3");
    await expect.poll(() => shown(s)).toContain('print("Hello, World!")');
    await s.page.getByTestId("submit-code").click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_code"));
    expect(await s.invoked("submit_code")).toEqual([{ problemId: "c1", language: "pypy3", source: 'print("Hello, World!")' }]);
    expect(await s.page.getByTestId("submit-code").isDisabled()).toBe(true);
    expect(await s.page.getByTestId("submit-code").getAttribute("aria-busy")).toBe("true");
    // Nothing is reported before the first payload (not "Completed").
    expect(await s.page.getByTestId("judge-progress").count()).toBe(0);
    await s.emit("judge_progress", { status: "COMPILING", progress: 0 });
    await expect.poll(() => s.page.getByTestId("judge-progress").innerText()).toBe("Compiling (0%)");
    await s.emit("judge_progress", { status: "RUNNING_TESTS", progress: 0.5 });
    await expect.poll(() => s.page.getByTestId("history-pending").innerText()).toBe("Submitting... (50%)");
    expect(await s.page.getByTestId("judge-progress").innerText()).toBe("Running Tests (50%)");
    await s.emit("update_submission_list", [
      { type: "CODE", id: "s-1", problemId: "c1", createdAt: "2026-05-01T10:00:05Z", overall: "WRONG_ANSWER", score: 40 },
    ]);
    await fake(s, "resolve", "submit_code", "s-1");
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/exam/algorithm/0/history/submit/s-1");
    const row = s.page.getByTestId("history-row");
    expect(await row.count()).toBe(1);
    expect(await row.innerText()).toContain("Correct");
    expect(await row.innerText()).toContain("40/100");
    expect(await row.innerText()).toContain("10:00:05");
    const detail = s.page.getByTestId("submission-detail");
    await detail.waitFor();
    const text = await detail.innerText();
    expect(text).toContain("Subtask 1");
    expect(text).toContain("40 / 40");
    expect(text).toContain("0 / 60");
    expect(text).toContain("PyPy");
    expect(await detail.getByTestId("source").locator("pre").getAttribute("data-language")).toBe("python");
    expect(await s.invoked("get_code_submission_info")).toEqual([{ submissionId: "s-1" }]);
    expect(await s.page.getByTestId("submit-code").isEnabled()).toBe(true);
    // The sidebar's best score.
    expect(await s.page.getByTestId("sidebar").getByRole("button").first().innerText()).toContain("40/100");
  });

  it("a failed submission is a toast; a created-at that is not a date renders empty", async () => {
    const s = await codePage("/exam", {}, {
      get_stored_submissions: { value: [{ type: "CODE", id: "s-0", problemId: "c1", createdAt: "garbage", overall: "COMPILATION_ERROR", score: 0 }] },
    });
    const row = s.page.getByTestId("history-row");
    await row.waitFor();
    expect(await row.innerText()).toContain("Compilation Error");
    await s.page.getByTestId("submit-code").click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_code"));
    await fake(s, "reject", "submit_code", { message: "JUDGE_COMPILATION", args: [] });
    await s.page.getByText("Compilation Error").nth(1).waitFor();
    expect(await s.page.getByTestId("submit-code").isEnabled()).toBe(true);
  });

  it("runs a test with the examples and custom cases, shows the badges, and keeps at most ten cases", async () => {
    const s = await codePage();
    await s.page.getByRole("link", { name: "Test" }).click();
    await s.page.getByTestId("add-case").click();
    await s.page.getByPlaceholder("Enter the input...").fill("7 7");
    await s.page.getByPlaceholder("Enter the expected output...").fill("14");
    await s.page.getByRole("button", { name: "Run Test" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "test_code"));
    expect(await s.page.getByTestId("submit-code").isDisabled()).toBe(true);
    expect(await s.invoked("test_code")).toEqual([
      {
        problemId: "c1",
        language: "c++",
        source: (await s.invoked("test_code"))[0] && (await editorSource(s)),
        testCases: [
          { input: "1 2", target: "3" },
          { input: "5 5", target: "10" },
          { input: "7 7", target: "14" },
        ],
      },
    ]);
    await fake(s, "resolve", "test_code", "t-9");
    await waitForCalls(s, (c) => c.some((x) => x.name === "get_test_code_info"));
    const rows = s.page.getByTestId("test-row");
    await expect.poll(() => rows.nth(1).innerText()).toContain("Wrong Answer");
    expect(await rows.nth(0).innerText()).toContain("Example 1");
    expect(await rows.nth(2).innerText()).toContain("My Testcase 1");
    await rows.nth(0).click();
    await expect.poll(() => s.page.getByTestId("case-memory").innerText()).toBe("3 MB");
    for (let i = 1; i < 10; i++) await s.page.getByTestId("add-case").click();
    expect(await s.page.getByTestId("add-case").count()).toBe(0);
    expect(await rows.count()).toBe(12);
    await rows.nth(11).hover();
    await rows.nth(11).getByRole("button", { name: "remove" }).click();
    await s.page.getByTestId("add-case").waitFor();
    // Changing the cases dropped the stale result.
    expect(await rows.nth(1).innerText()).not.toContain("Wrong Answer");
  });

  it("restores a test run's custom cases from the history", async () => {
    const s = await codePage("/exam", {}, {
      get_stored_test_codes: { value: { c1: [{ id: "t-9", language: "c++", createdAt: "2026-05-01T10:01:00Z" }] } },
    });
    await s.page.getByTestId("history-row").click();
    const detail = s.page.getByTestId("test-detail");
    await detail.waitFor();
    expect(await detail.getByTestId("test-detail-row").nth(2).innerText()).toContain("My Testcase 1");
    expect(await detail.getByTestId("test-detail-row").nth(0).innerText()).toContain("3 MB");
    await s.page.getByTestId("panel-slot").getByRole("button", { name: "Restore" }).click();
    await s.page.getByRole("dialog").getByRole("button", { name: "Restore" }).click();
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/exam/algorithm/0/test");
    await expect.poll(() => s.page.getByTestId("test-row").count()).toBe(3);
  });

  it("keeps each problem's text per language across problem switches", async () => {
    const s = await codePage();
    await s.page.locator(".monaco-editor textarea").focus();
    await s.page.keyboard.press("Control+A");
    await s.page.keyboard.type("// first problem");
    await s.page.getByTestId("sidebar").getByRole("button", { name: /Max/ }).click();
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/exam/algorithm/1/history");
    await expect.poll(() => shown(s)).toContain("std::cout");
    await s.page.getByTestId("sidebar").getByRole("button", { name: /A plus B/ }).click();
    await expect.poll(() => shown(s)).toContain("// first problem");
  });

  it("cuts a paste over the byte limit at a whole character in the real editor", async () => {
    const s = await codePage();
    await s.page.locator(".monaco-editor textarea").focus();
    await s.page.keyboard.press("Control+A");
    // 1,048,574 bytes of ASCII then a 4-byte character that crosses the limit.
    await s.page.evaluate(() => {
      const text = "a".repeat(1_048_574) + "😀" + "tail";
      const dt = new DataTransfer();
      dt.setData("text/plain", text);
      const ta = document.querySelector(".monaco-editor textarea")!;
      ta.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => shown(s).then((t) => t.length > 0)).toBe(true);
    await s.page.getByTestId("submit-code").click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "submit_code"));
    const [{ source }] = (await s.invoked("submit_code")) as { source: string }[];
    expect(new TextEncoder().encode(source).length).toBe(1_048_574);
    expect(source).toBe("a".repeat(1_048_574));
  });

  it("Korean texts; contrast holds in light and dark with the panels and the chat open", async () => {
    for (const [theme, language] of [
      ["dark", "ko-KR"],
      ["light", "en"],
    ] as const) {
      const s = await codePage("/exam", { theme, store: { language } }, {
        get_stored_submissions: { value: [{ type: "CODE", id: "s-1", problemId: "c1", createdAt: "2026-05-01T10:00:05Z", overall: "WRONG_ANSWER", score: 40 }] },
      });
      await s.page.getByTestId("history-row").click();
      await s.page.getByTestId("submission-detail").waitFor();
      await s.page.getByRole("button", { name: /Chat|채팅/ }).click();
      await s.emit("language_status", { id: "cpp", state: "running", server_name: "clangd" });
      await s.page.getByTestId("lsp-status").waitFor();
      if (language === "ko-KR") {
        expect(await s.page.getByTestId("limits").innerText()).toContain("점수 100");
        expect(await s.page.getByTestId("submission-detail").innerText()).toContain("서브태스크 1");
        expect(await s.page.getByTestId("exam-footer").innerText()).toContain("연결됨");
      }
      expect(await checkContrast(s.page)).toEqual([]);
    }
  });

  it("the footer follows the language server, and its diagnostics are marked in the editor", async () => {
    const s = await codePage("/exam", {}, {
      language_start: {
        value: {
          workspace_root: "/ws/cpp",
          document_uri: "file:///ws/cpp/contest/problem/c1/cpp/main.cpp",
          status: { id: "cpp", state: "running", server_name: "clangd" },
        },
      },
      language_stop: { value: { id: "cpp", state: "error", server_name: "clangd" } },
    });
    const status = s.page.getByTestId("lsp-status");
    await expect.poll(() => status.getAttribute("data-state")).toBe("loading");
    expect(await status.innerText()).toContain("clangd");
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "language_lsp_out"));
    const init = calls.find((x) => x.name === "language_lsp_out")!.args as { message: { id: number; method: string } };
    expect(init.message.method).toBe("initialize");
    await s.emit("language_lsp_in", { server_id: "cpp", message: { jsonrpc: "2.0", id: init.message.id, result: { capabilities: {} } } });
    await expect.poll(() => status.getAttribute("data-state")).toBe("running");
    const range = { start: { line: 3, character: 2 }, end: { line: 3, character: 11 } };
    await s.emit("language_lsp_in", {
      server_id: "cpp",
      message: {
        jsonrpc: "2.0",
        method: "textDocument/publishDiagnostics",
        params: { uri: "file:///ws/cpp/contest/problem/c1/cpp/main.cpp", diagnostics: [{ range, severity: 1, message: "planted" }] },
      },
    });
    await s.page.locator(".monaco-editor .squiggly-error").waitFor();
    await s.emit("language_status", { id: "cpp", state: "error", server_name: "clangd" });
    await expect.poll(() => status.getAttribute("data-state")).toBe("error");
    await status.getByRole("button", { name: "restart" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "language_stop"));
    expect(await s.invoked("language_stop")).toEqual([{ request: { id: "cpp" } }]);
  });

  it("a code contest with no code problem shows an empty page instead of bouncing", async () => {
    const s = await codePage("/exam/algorithm/3", {}, { get_stored_problems: { value: [] } }, "[data-testid=no-code-problem]");
    await waitForCalls(s, (c) => c.some((x) => x.kind === "window" && x.name === "show"));
    expect(new URL(s.page.url()).pathname).toBe("/exam/algorithm/3");
  });
});

async function editorSource(s: Session): Promise<string> {
  const [{ source }] = (await s.invoked("test_code")) as { source: string }[];
  return source;
}
