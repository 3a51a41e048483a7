import { describe, expect, it } from "vitest";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import type { FakeConfig } from "./fakeBridge";
import { examCommands } from "./examData";
import { checkContrast } from "./contrast";

const suite = pageSuite(DIST);

async function exam(over: Partial<FakeConfig> = {}) {
  const cfg = fakeConfig({ label: "exam", dialogOpen: "/home/k/answer.zip", ...over, commands: examCommands(false) as FakeConfig["commands"] });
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

describe("exit panel while a file is being sent", () => {
  for (const [language, sending, exit, agree, refused] of [
    ["en", "A file is still being sent.", "Exit", "I understand.", "The server did not accept your answer to problem 2."],
    ["ko-KR", "아직 전송 중인 파일이 있습니다.", "퇴장", "확인했습니다.", "서버가 2번 문제의 답안을 거부했습니다."],
  ] as const) {
    it(`says so and shows the file's progress while the exit waits (${language})`, async () => {
      const s = await exam({ store: { language } });
      const card = s.page.locator("#problem-3");
      await card.getByRole("button", { name: /Select|선택/ }).click();
      await waitForCalls(s, (c) => c.some((x) => x.name === "submit_file"));
      await s.emit("file_progress", { fileId: "f1", status: "PENDING", progress: 0 });
      await fake(s, "resolve", "submit_file", "submission-1");
      await s.emit("file_progress", { fileId: "f1", status: "UPLOADING", progress: 0.42 });

      await s.page.getByRole("button", { name: exit }).first().click();
      const panel = s.page.getByTestId("exit-panel");
      const note = panel.getByTestId("exit-uploads");
      await expect.poll(() => note.innerText()).toContain(sending);
      expect(await note.innerText()).toContain("42%");
      const bar = note.getByRole("progressbar");
      expect(await bar.getAttribute("aria-valuenow")).toBe("42");
      // The bar is seen, not only announced: it spans the row, and its fill follows the transfer.
      const size = () =>
        bar.evaluate((el) => {
          const outer = el.getBoundingClientRect();
          const fill = (el.firstElementChild as HTMLElement).getBoundingClientRect();
          return { width: outer.width, height: outer.height, filled: outer.width > 0 ? fill.width / outer.width : 0 };
        });
      // The fill's width is animated: its end is waited for.
      await expect.poll(async () => Math.round((await size()).filled * 100)).toBe(42);
      expect((await size()).width).toBeGreaterThan(150);
      expect((await size()).height).toBeGreaterThanOrEqual(4);

      await panel.getByLabel(agree).check();
      await panel.getByRole("button", { name: exit }).click();
      await waitForCalls(s, (c) => c.some((x) => x.name === "exit_contest"));
      // The exit waits in the native side; the panel follows the transfer meanwhile.
      await s.emit("file_progress", { fileId: "f1", status: "UPLOADING", progress: 0.9 });
      await expect.poll(() => note.innerText()).toContain("90%");
      expect(await panel.getByRole("button").last().getAttribute("aria-busy")).toBe("true");
      expect(await checkContrast(s.page)).toEqual([]);

      await s.emit("file_progress", { fileId: "f1", status: "COMPLETED", progress: 1 });
      await note.waitFor({ state: "detached" });
      expect(await s.invoked("exit_contest")).toHaveLength(1);

      // An answer the server refused while the exit sent the answers: the candidate learns which.
      await s.emit("answer_refused", { problemId: "p-text" });
      await s.page.getByText(refused).waitFor();
    });
  }

  it("shows nothing of the kind without a file on its way", async () => {
    const s = await exam();
    await s.page.getByRole("button", { name: "Exit" }).first().click();
    const panel = s.page.getByTestId("exit-panel");
    await panel.getByLabel("I understand.").waitFor();
    expect(await panel.getByTestId("exit-uploads").count()).toBe(0);
  });
});
