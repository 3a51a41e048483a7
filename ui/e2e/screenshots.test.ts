import { describe, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { DIST, fakeConfig, pageSuite } from "./harness";
import { NOW, contest, user } from "./data";
import { examCommands, examUser } from "./examData";
import type { FakeConfig } from "./fakeBridge";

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

// A code contest in Korean: every problem in the code page's list, a Hangul comment in the editor
// and a notice's toast, all in the bundled faces.
const CODE_CONTEST = [
  { type: "CHOICE", id: "p1", number: 1, title: "소수 고르기", description: "다음 중 **소수**는?", score: 5, choices: ["4", "6", "7", "9"] },
  { type: "TEXT", id: "p2", number: 2, title: "정렬 설명", description: "버블 정렬의 시간 복잡도를 설명하세요.", score: 10 },
  { type: "FILE", id: "p3", number: 3, title: "프로젝트 제출", description: "프로젝트를 zip 파일로 제출하세요.", score: 20 },
  {
    type: "CODE", id: "p4", number: 4, title: "A 더하기 B", score: 100, timeLimit: 1000, memoryLimit: 268435456,
    description: "두 정수 A와 B를 입력받은 다음, A+B를 출력하는 프로그램을 작성하세요.\n\n## 입력\n\n첫째 줄에 A와 B가 주어진다.",
    subtaskScores: [30, 70], examples: [{ input: "1 2", target: "3" }],
  },
];
const SOURCE = "// 두 수를 읽어 합을 출력한다\n#include <iostream>\n\nint main() {\n  int a, b;\n  std::cin >> a >> b;  // 입력\n  std::cout << a + b;\n}\n";

describe.skipIf(!process.env.SCREENSHOTS)("screenshots", () => {
  it.each(["light", "dark"] as const)("the code page of a code contest in Korean, %s", async (theme) => {
    mkdirSync(OUT, { recursive: true });
    const s = await suite.open(
      "/exam",
      fakeConfig({
        label: "exam",
        theme,
        store: { language: "ko-KR" },
        commands: {
          ...(examCommands(true) as FakeConfig["commands"]),
          get_user: { value: { ...examUser(true), name: "김민지", contest: { ...examUser(true).contest, name: "알고리즘 본선" } } },
          get_stored_problems: { value: CODE_CONTEST },
          get_stored_submissions: { value: [{ type: "CHOICE", id: "s1", problemId: "p1", createdAt: NOW, choice: 3 }] },
        },
      }),
    );
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await s.page.locator(".monaco-editor").waitFor();
    await s.page.locator(".monaco-editor textarea").focus();
    await s.page.keyboard.press("Control+A");
    // Pasted, so that the editor keeps the text's own indentation.
    await s.page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      const area = document.querySelector(".monaco-editor textarea")!;
      area.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, SOURCE);
    await s.emit("language_status", { id: "cpp", state: "running", server_name: "clangd" });
    await s.emit("notice", "남은 시간은 2시간 40분입니다. 답안을 저장해 주세요.");
    await s.page.locator("[data-sonner-toast]").waitFor();
    await s.page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 500))));
    await s.page.screenshot({ path: join(OUT, `code-ko-${theme}.png`), animations: "disabled" });
  });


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
