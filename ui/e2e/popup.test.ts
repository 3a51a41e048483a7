import { describe, expect, it } from "vitest";
import { DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";
import type { FakeConfig } from "./fakeBridge";

const suite = pageSuite(DIST);

async function popup(route: string, over: Partial<FakeConfig> = {}) {
  return suite.open(
    route,
    fakeConfig({
      label: "popup-8f14e45f-ceea-4e7a-9c43-1b2f0a6a7d11",
      commands: { close_popup: { value: null } },
      ...over,
    }),
  );
}

const closePopupCalls = async (s: Session) => s.invoked("close_popup");

describe("popups", () => {
  it.each([
    [
      "en",
      "/popup/kick?reason=DUPLICATE_SESSION",
      "Paused",
      "You have entered the exam with the same ID on another device.",
      "Close",
    ],
    ["ko-KR", "/popup/kick?reason=BY_ADMIN", "시험 중단", "관리자가 귀하를 강제 퇴실 조치하였습니다.", "닫기"],
    ["en", "/popup/monitor", "Multiple Monitors Detected", "Please disable all but one monitor", "Close"],
    ["ko-KR", "/popup/monitor", "다중 모니터 감지", "다중 모니터가 감지되었습니다.", "닫기"],
  ])("%s %s: sized, shown, titled, and answered false by its button", async (lang, route, title, text, button) => {
    const s = await popup(route, { store: { language: lang } });
    await expect.poll(() => s.page.getByTestId("popup-title").innerText()).toBe(title);
    expect(await s.page.getByTestId("popup-text").innerText()).toContain(text);
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "show"));
    const windowOps = calls.filter((c) => c.kind === "window").map((c) => c.name);
    // Sized before it is shown; never centred or focused by the page.
    expect(windowOps.indexOf("setSize")).toBeGreaterThanOrEqual(0);
    expect(windowOps.indexOf("setSize")).toBeLessThan(windowOps.indexOf("show"));
    expect(windowOps).not.toContain("center");
    expect(windowOps).not.toContain("setFocus");
    const size = calls.find((c) => c.name === "setSize")?.args as number[];
    expect(size[0]).toBe(320);
    expect(await s.calls("window", "setTitle")).toContainEqual({ kind: "window", name: "setTitle", args: [title] });
    await s.page.getByRole("button", { name: button, exact: true }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    expect(await closePopupCalls(s)).toEqual([{ resolved: false }]);
  });

  it("sizes and shows itself while hidden, when the web view runs no resize observers", async () => {
    const s = await popup("/popup/monitor");
    await s.context.addInitScript(() => {
      window.ResizeObserver = class {
        observe() {}
        unobserve() {}
        disconnect() {}
      };
    });
    await s.page.reload();
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "show"));
    const windowOps = calls.filter((c) => c.kind === "window").map((c) => c.name);
    expect(windowOps.indexOf("setSize")).toBeLessThan(windowOps.indexOf("show"));
  });

  it("answers a close request of the kick popup like its button, once", async () => {
    const s = await popup("/popup/kick?reason=BY_ADMIN");
    await s.page.getByTestId("popup-title").waitFor();
    await s.page.getByTestId("title-bar").getByRole("button", { name: "close" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    expect(await closePopupCalls(s)).toEqual([{ resolved: false }]);
    // The first request was refused; the page stops refusing after it.
    const window = (await s.calls("window")).map((c) => c.name);
    expect(window.filter((n) => n === "destroyed")).toHaveLength(0);
    await s.page.getByTestId("title-bar").getByRole("button", { name: "close" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.name === "destroyed"));
    expect(await closePopupCalls(s)).toHaveLength(1);
  });

  it("shows no text for a kick without a reason, and the key for an unknown one", async () => {
    let s = await popup("/popup/kick");
    await s.page.getByTestId("popup-title").waitFor();
    expect(await s.page.getByTestId("popup-text").innerText()).toBe("");
    expect(await s.page.getByRole("button", { name: "Close", exact: true }).count()).toBe(1);
    s = await popup("/popup/kick?reason=SOMETHING");
    await expect.poll(() => s.page.getByTestId("popup-text").innerText()).toBe("Popup.Kick.Reasons.SOMETHING");
  });

  it.each([
    ["en", "Exam Finished", "Thank you for participating in the exam.\nPlease complete the survey to help us\nimprove future exams.", "Take the Survey"],
    ["ko-KR", "시험 종료", "모든 시험이 종료되었습니다. 수고 많으셨습니다.\n", "설문 참여하기"],
  ])("survey (%s) opens the form through the opener, then closes", async (lang, title, text, button) => {
    const s = await popup("/popup/survey", { store: { language: lang } });
    await expect.poll(() => s.page.getByTestId("popup-title").innerText()).toBe(title);
    expect(await s.page.getByTestId("popup-text").innerText()).toContain(text);
    expect(await s.page.getByRole("button").filter({ hasNotText: /^$/ }).count()).toBe(1);
    await s.page.getByRole("button", { name: button }).click();
    const calls = await waitForCalls(s, (c) => c.some((x) => x.name === "close_popup"));
    const order = calls.filter((c) => c.kind === "opener" || c.name === "close_popup").map((c) => c.name);
    expect(order).toEqual(["openUrl", "close_popup"]);
    expect(String((calls.find((c) => c.kind === "opener")?.args as string[])[0])).toMatch(/^https:\/\//);
    expect(await closePopupCalls(s)).toEqual([{ resolved: false }]);
  });

  it("keeps the survey open when the form cannot be opened", async () => {
    const s = await popup("/popup/survey", { openerFails: true });
    await s.page.getByRole("button", { name: "Take the Survey" }).click();
    await waitForCalls(s, (c) => c.some((x) => x.kind === "opener"));
    await s.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await closePopupCalls(s)).toEqual([]);
  });
});
