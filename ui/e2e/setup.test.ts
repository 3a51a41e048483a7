import { describe, expect, it } from "vitest";
import { join } from "node:path";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import { NOW, user } from "./data";
import type { FakeConfig } from "./fakeBridge";
import { en } from "../src/i18n/en";

const suite = pageSuite(DIST, { "id.png": Buffer.alloc(1536, 1), "ID2.PNG": Buffer.alloc(10, 1), "scan.pdf": "%PDF-1.4\n" });

async function setup(route: string, over: Partial<FakeConfig> = {}, u = user()) {
  const cfg = fakeConfig({
    label: "setup",
    ...over,
    commands: {
      get_time: { value: NOW },
      get_user: { value: u },
      logout: { value: null },
      recreate_window: { value: null },
      upload_certificate: { defer: true },
      ...over.commands,
    },
  });
  return suite.open(route, cfg);
}

const fake = <T,>(s: Session, fn: string, ...args: unknown[]) =>
  s.page.evaluate(
    ([f, a]) => (window as unknown as { __fake: Record<string, (...x: unknown[]) => T> }).__fake[f as string](...(a as unknown[])),
    [fn, args] as const,
  );

async function centre(s: Session, testId: string) {
  const box = await s.page.getByTestId(testId).boundingBox();
  if (!box) throw new Error(`${testId} has no box`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe("admission screen", () => {
  it("walks an unverified candidate through the consent box to the identity step", async () => {
    const s = await setup("/setup");
    await expect.poll(() => s.page.getByTestId("setup-comment").innerText()).toContain("Please verify");
    expect(await s.page.getByTestId("admission-card").innerText()).toContain("Kim Minji");
    expect(await s.page.getByTestId("admission-card").innerText()).toContain("M4P000123");
    expect(await s.page.getByTestId("setup-timer").innerText()).toBe("01:00:00 until exam starts");
    await s.page.getByRole("button", { name: "Next" }).click();
    await s.page.getByRole("heading", { name: "Terms of Service" }).waitFor();
    expect(await s.page.locator("label[for=terms-agree] .text-muted").innerText()).toBe("(required)");
    expect(await s.page.getByTestId("consent").innerText()).toContain("2. 개인정보 수집 항목 : 연결된 장치 정보");
    const next = s.page.getByRole("button", { name: "Next" });
    expect(await next.isDisabled()).toBe(true);
    await s.page.getByLabel("I agree to the terms of service.").check();
    expect(await next.isEnabled()).toBe(true);
    // Going back and forth resets the box.
    await s.page.getByRole("button", { name: "Previous" }).click();
    await s.page.getByTestId("admission-card").waitFor();
    await s.page.getByRole("button", { name: "Next" }).click();
    await s.page.getByRole("heading", { name: "Terms of Service" }).waitFor();
    expect(await s.page.getByRole("button", { name: "Next" }).isDisabled()).toBe(true);
    await s.page.getByLabel("I agree to the terms of service.").check();
    await s.page.getByRole("button", { name: "Next" }).click();
    await s.page.getByRole("heading", { name: "Identity Verification" }).waitFor();
    expect(new URL(s.page.url()).pathname).toBe("/setup/identity");
  });

  it("shows a verified candidate the countdown, then the start button at the start time", async () => {
    const s = await setup("/setup", {}, user({ verified: true }));
    await expect.poll(() => s.page.getByTestId("setup-comment").innerText()).toContain("Please wait");
    expect(await s.page.getByRole("button", { name: "Start Exam" }).count()).toBe(0);
    expect(await s.page.getByRole("button", { name: "Next" }).count()).toBe(0);
    await s.emit("update_time", "2026-05-01T11:00:00Z");
    await s.page.getByRole("button", { name: "Start Exam" }).click();
    expect(await s.page.getByTestId("setup-timer").innerText()).toBe("Exam has started.");
    expect(await s.page.getByTestId("setup-comment").innerText()).toContain("already started");
    await waitForCalls(s, (c) => c.some((x) => x.name === "recreate_window"));
    expect(await s.invoked("recreate_window")).toEqual([null]);
  });

  it("signs out from the confirmation panel, then asks for the next window", async () => {
    const s = await setup("/setup");
    await s.page.getByRole("button", { name: "Log Out" }).click();
    await s.page.getByText("Your submitted ID copies will be deleted.").waitFor();
    await s.page.getByRole("button", { name: "Log Out" }).last().click();
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "recreate_window"));
    expect(calls.filter((c) => c.kind === "invoke" && c.name !== "get_user" && c.name !== "get_time").map((c) => c.name)).toEqual([
      "logout",
      "recreate_window",
    ]);
  });

  it("reads Korean from the store and switches languages through the settings menu", async () => {
    const s = await setup("/setup", { store: { language: "ko-KR" }, osLocale: "fr-FR" });
    await expect.poll(() => s.page.getByTestId("setup-timer").innerText()).toBe("시험 시작까지: 01:00:00");
    // The icon button's name follows the language.
    await s.page.getByRole("button", { name: "설정" }).click();
    await s.page.getByRole("menuitem", { name: "English" }).click();
    await expect.poll(() => s.page.getByTestId("setup-timer").innerText()).toBe("01:00:00 until exam starts");
    await s.page.getByRole("button", { name: "settings" }).click();
    await s.page.getByRole("menuitem", { name: "System Default" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.kind === "store" && x.name === "delete"));
    const store = (await s.calls("store")).map((c) => [c.name, c.args]);
    expect(store).toEqual([
      ["set", ["language", "en"]],
      ["save", null],
      ["delete", ["language"]],
      ["save", null],
    ]);
    // Choosing a theme asks the window for it and marks the page.
    await s.page.getByRole("button", { name: "settings" }).click();
    await s.page.getByRole("menuitem", { name: "Dark" }).click();
    await expect.poll(() => s.page.getAttribute("html", "class")).toContain("dark");
    expect((await s.calls("window", "setTheme")).map((c) => c.args)).toEqual([[null], ["dark"]]);
    // A French system locale reads as English.
    expect(await s.page.getByTestId("setup-timer").innerText()).toBe("01:00:00 until exam starts");
  });
});

describe("identity step", () => {
  it("uploads the chosen document, follows only its own progress, and returns to the admission card", async () => {
    const path = join(suite.files, "id.png");
    const s = await setup("/setup/identity", { dialogOpen: path });
    await s.page.getByRole("button", { name: "Select File" }).click();
    await expect.poll(() => s.page.getByTestId("file-drop").innerText()).toContain("1.5 KiB");
    expect(await s.page.getByTestId("file-drop").innerText()).toContain("id.png");
    expect(await s.calls("dialog", "open")).toEqual([
      {
        kind: "dialog",
        name: "open",
        args: [
          {
            title: en.File.Dialog.Title,
            acceptLabel: en.File.Dialog.Open,
            cancelLabel: en.File.Dialog.Cancel,
            filters: [{ name: en.File.Filter.Certificate, extensions: ["png", "jpg", "jpeg", "webp", "heic", "pdf"] }],
            multiple: false,
          },
        ],
      },
    ]);
    const preview = s.page.getByTestId("preview").locator("img");
    expect(await preview.getAttribute("src")).toBe(`${suite.origin}/__file${path}`);
    const submit = s.page.getByRole("button", { name: "Submit" });
    expect(await submit.isDisabled()).toBe(true);
    await s.page.getByLabel("I have verified").check();
    await submit.click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "upload_certificate"));
    expect(await s.invoked("upload_certificate")).toEqual([{ path }]);
    await expect.poll(() => s.page.evaluate(() => (window as never as { __fake: { listenerCount(e: string): number } }).__fake.listenerCount("file_progress"))).toBe(1);

    await s.emit("file_progress", { fileId: "mine", status: "PENDING", progress: 0 });
    await s.emit("file_progress", { fileId: "other", status: "PENDING", progress: 0 });
    await s.emit("file_progress", { fileId: "mine", status: "UPLOADING", progress: 0.42 });
    await expect.poll(() => s.page.getByTestId("file-drop").innerText()).toContain("업로드 중... (42%)");
    await s.emit("file_progress", { fileId: "other", status: "UPLOADING", progress: 0.9 });
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await s.page.getByTestId("file-drop").innerText()).toContain("(42%)");

    // A drop during the upload is ignored.
    const at = await centre(s, "file-drop");
    await fake(s, "drag", { kind: "over", paths: [], position: at });
    await fake(s, "drag", { kind: "drop", paths: [join(suite.files, "scan.pdf")], position: at });
    expect(await s.page.getByTestId("preview").locator("iframe").count()).toBe(0);

    await fake(s, "resolve", "upload_certificate", null);
    await expect.poll(() => new URL(s.page.url()).pathname).toBe("/setup");
    expect(await s.page.evaluate(() => (window as never as { __fake: { listenerCount(e: string): number } }).__fake.listenerCount("file_progress"))).toBe(0);
  });

  it("keeps the document and shows the error when the upload is refused", async () => {
    const path = join(suite.files, "id.png");
    const s = await setup("/setup/identity", {
      dialogOpen: path,
      commands: { upload_certificate: { error: { message: "FILE_TOO_LARGE", args: [] } } },
    });
    await s.page.getByRole("button", { name: "Select File" }).click();
    await s.page.getByLabel("I have verified").check();
    await s.page.getByRole("button", { name: "Submit" }).click();
    await expect.poll(() => s.page.getByRole("alert").innerText()).toContain("File too large.");
    expect(await s.page.getByTestId("file-drop").innerText()).toContain("id.png");
    expect(await s.page.getByLabel("I have verified").isChecked()).toBe(true);
    expect(new URL(s.page.url()).pathname).toBe("/setup/identity");
  });

  it("takes dropped files only with an accepted extension and only over the field", async () => {
    const s = await setup("/setup/identity");
    const at = await centre(s, "file-drop");
    const drop = async (file: string, position = at) => {
      await fake(s, "drag", { kind: "enter", paths: [file], position });
      await fake(s, "drag", { kind: "over", paths: [], position });
      await fake(s, "drag", { kind: "drop", paths: [file], position });
    };
    await fake(s, "drag", { kind: "over", paths: [], position: at });
    await expect.poll(() => s.page.getByTestId("file-drop").getAttribute("data-hovered")).toBe("true");
    await fake(s, "drag", { kind: "leave", paths: [], position: at });
    await expect.poll(() => s.page.getByTestId("file-drop").getAttribute("data-hovered")).toBe("false");

    await drop(join(suite.files, "ID2.PNG"));
    await drop(join(suite.files, "id.png"), { x: 5, y: 520 });
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    expect(await s.page.getByTestId("file-drop").innerText()).toContain("Drag and drop a file here");

    await drop(join(suite.files, "scan.pdf"));
    await expect.poll(() => s.page.getByTestId("file-drop").innerText()).toContain("scan.pdf");
    expect(await s.page.getByTestId("preview").locator("iframe").getAttribute("src")).toBe(
      `${suite.origin}/__file${join(suite.files, "scan.pdf")}#toolbar=0&navpanes=0&scrollbar=0&statusbar=0`,
    );
  });
});

describe("title bar", () => {
  it("moves the window from the bar, keeps the setup window unclosable, and greys the title when unfocused", async () => {
    const s = await setup("/setup");
    const bar = s.page.getByTestId("title-bar");
    await bar.waitFor();
    expect(await bar.getByRole("button", { name: "close" }).isDisabled()).toBe(true);
    expect(await bar.getByRole("button", { name: "maximize" }).isDisabled()).toBe(true);
    const box = (await bar.boundingBox())!;
    await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.up();
    await waitForCalls(s, (c) => c.some((x) => x.name === "startDragging"));
    // Double click does nothing on a window that cannot be maximized.
    await bar.dblclick({ position: { x: box.width / 2, y: box.height / 2 } });
    expect(await s.calls("window", "toggleMaximize")).toEqual([]);
    await bar.getByRole("button", { name: "minimize" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "minimize"));
    const title = bar.getByText("Setup");
    expect(await title.getAttribute("class")).toContain("text-fg");
    await fake(s, "focus", false);
    await expect.poll(() => title.getAttribute("class")).toContain("text-muted");
  });
});
