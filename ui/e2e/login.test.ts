import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DIST, fakeConfig, pageSuite, waitForCalls } from "./harness";
import { NOW, contest } from "./data";
import type { FakeConfig } from "./fakeBridge";

const suite = pageSuite(DIST);

function login(contests: unknown[], over: Partial<FakeConfig> = {}, route = "/login") {
  const cfg = fakeConfig({
    label: "login",
    commands: {
      get_time: { value: NOW },
      fetch_contest_list: { value: contests },
      login: { error: { message: "UNAUTHORIZED", args: [] } },
    },
    ...over,
  });
  return suite.open(route, cfg);
}

describe("login banner", () => {
  it("names the one contest in its entrance period, with its times, and shows the window", async () => {
    const s = await login([contest("Started One", -3, -1, 2), contest("Entering One", -1, 1, 3)]);
    const banner = s.page.getByTestId("banner");
    await expect.poll(() => banner.innerText()).toContain("Entering One");
    expect(await banner.innerText()).toContain("11:00 ~ 13:00");
    expect(await banner.innerText()).toContain("Entrance");
    await waitForCalls(s, (c) => c.some((x) => x.kind === "window" && x.name === "show"));
    expect(await s.invoked("fetch_contest_list")).toEqual([null]);
    expect(await s.calls("window", "setTitle")).toEqual([{ kind: "window", name: "setTitle", args: ["Login"] }]);
  });

  it("reads Multiple contests without times when all open contests have started, in Korean too", async () => {
    const list = [contest("A", -3, -1, 2), contest("B", -4, -2, 2)];
    let s = await login(list);
    const banner = s.page.getByTestId("banner");
    await expect.poll(() => banner.innerText()).toContain("Multiple contests");
    expect(await banner.innerText()).toContain("Started");
    expect(await banner.innerText()).not.toContain("~");
    s = await login(list, { store: { language: "ko-KR" } });
    await expect.poll(() => s.page.getByTestId("banner").innerText()).toContain("여러 개의 대회");
    expect(await s.page.getByTestId("banner").innerText()).toContain("진행 중");
  });

  it("drops a contest at the clock tick after its end and disables Enter", async () => {
    const s = await login([contest("Closing", -3, -1, 0)]);
    const enter = s.page.getByRole("button", { name: "Enter" });
    await expect.poll(() => s.page.getByTestId("banner").innerText()).toContain("Closing");
    expect(await enter.isEnabled()).toBe(true);
    await s.emit("update_time", "2026-05-01T10:00:01Z");
    await expect.poll(() => s.page.getByTestId("banner").innerText()).toContain("No ongoing contests.");
    expect(await enter.isDisabled()).toBe(true);
    // A payload that is not a time text is dropped and the clock keeps its value.
    await s.emit("update_time", 42);
    expect(await s.page.getByTestId("banner").innerText()).toContain("No ongoing contests.");
  });

  it("opens the organiser's page through the opener only", async () => {
    const s = await login([contest("A", -1, 1, 2)]);
    await s.page.getByRole("button", { name: "More Info" }).click();
    const calls = await waitForCalls(s, (c) => c.some((x) => x.kind === "opener"));
    const opened = calls.filter((c) => c.kind === "opener");
    expect(opened).toHaveLength(1);
    expect(String((opened[0].args as string[])[0])).toMatch(/^https:\/\//);
  });

  it("refetches the contest list when the window regains focus after the list went stale", async () => {
    const s = await login([contest("A", -1, 1, 2)]);
    await expect.poll(() => s.page.getByTestId("banner").innerText()).toContain("A");
    // Not stale yet: focus alone does not refetch.
    await s.page.evaluate(() => (window as unknown as { __fake: { focus(f: boolean): void } }).__fake.focus(false));
    await s.page.evaluate(() => (window as unknown as { __fake: { focus(f: boolean): void } }).__fake.focus(true));
    expect(await s.invoked("fetch_contest_list")).toHaveLength(1);
    await s.page.clock.install({ time: Date.now() });
    await s.page.clock.fastForward(241_000);
    await s.page.evaluate(() => (window as unknown as { __fake: { focus(f: boolean): void } }).__fake.focus(false));
    await s.page.evaluate(() => (window as unknown as { __fake: { focus(f: boolean): void } }).__fake.focus(true));
    await waitForCalls(s, (c) => c.filter((x) => x.name === "fetch_contest_list").length === 2);
  });
});

describe("sign-in form", () => {
  it("sends the values as typed, shows the sign-in error until the next submission clears it", async () => {
    const s = await login([contest("A", -1, 1, 2)], {}, "/login/form");
    const submit = s.page.getByRole("button", { name: "Log In" });
    expect(await submit.isDisabled()).toBe(true);
    await s.page.getByPlaceholder("M4P123456").fill(" M4P000123 ");
    expect(await submit.isDisabled()).toBe(true);
    await s.page.getByPlaceholder("••••").fill("   ");
    await s.page.getByPlaceholder("••••").press("Enter");
    await expect.poll(() => s.page.getByRole("alert").innerText()).toContain("The username or password is incorrect.");
    expect(await s.invoked("login")).toEqual([{ id: " M4P000123 ", password: "   " }]);
    await s.page.getByPlaceholder("••••").fill("secret");
    expect(await s.page.getByRole("alert").innerText()).toContain("incorrect");
  });

  it.each([
    ["a shell refusal text", "Command login not allowed by ACL", "An unknown error occurred."],
    ["a code with arguments", { message: "TOO_MANY_REQUESTS", args: ["30"] }, "You are sending too many requests."],
    ["a code without args", { message: "NETWORK_ERROR" }, "Failed to connect to the server."],
  ])("shows the general message for %s", async (_l, error, text) => {
    const s = await login([], { commands: { get_time: { value: NOW }, login: { error } } }, "/login/form");
    await s.page.getByPlaceholder("M4P123456").fill("id");
    await s.page.getByPlaceholder("••••").fill("pw");
    await s.page.getByRole("button", { name: "Log In" }).click();
    await expect.poll(() => s.page.getByRole("alert").innerText()).toContain(text);
    expect(await s.page.getByRole("alert").innerText()).toContain("An error occured");
  });

  it("shows a spinner and keeps the button disabled while signing in", async () => {
    const s = await login([], { commands: { get_time: { value: NOW }, login: { defer: true } } }, "/login/form");
    await s.page.getByPlaceholder("M4P123456").fill("id");
    await s.page.getByPlaceholder("••••").fill("pw");
    // While loading, the label is hidden behind the spinner, so find the button by its role in the form.
    const submit = s.page.locator("button[type=submit]");
    await submit.click();
    await expect.poll(() => submit.getAttribute("aria-busy")).toBe("true");
    expect(await submit.isDisabled()).toBe(true);
    await s.page.getByPlaceholder("••••").press("Enter");
    await s.page.evaluate(() => (window as unknown as { __fake: { resolve(c: string, v: unknown): void } }).__fake.resolve("login", null));
    await expect.poll(() => submit.getAttribute("aria-busy")).toBe("false");
    expect(await s.invoked("login")).toHaveLength(1);
  });
});

describe("page shell", () => {
  it("carries a content policy that refuses inline scripts, and the bundle needs none", async () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    expect(html).toContain('http-equiv="Content-Security-Policy"');
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
    const s = await login([contest("A", -1, 1, 2)]);
    await s.page.getByTestId("banner").waitFor();
    const ran = await s.page.evaluate(() => {
      const el = document.createElement("script");
      el.textContent = "window.__inline = true";
      document.body.appendChild(el);
      return (window as unknown as { __inline?: boolean }).__inline === true;
    });
    expect(ran).toBe(false);
    expect(await s.page.title()).toBe("VORLA Contest Engine");
    expect(await s.page.getAttribute("html", "lang")).toBe("en");
  });

  it("shows the window and renders nothing when a route fails to load", async () => {
    const s = await login([], { commands: { get_time: { error: { message: "NETWORK_ERROR", args: [] } } } });
    const messages: string[] = [];
    s.page.on("console", (m) => messages.push(m.text()));
    await waitForCalls(s, (c) => c.some((x) => x.kind === "window" && x.name === "show"));
    expect(await s.page.getByTestId("banner").count()).toBe(0);
    await s.page.reload();
    await expect.poll(() => messages.some((m) => m.startsWith("Error in root:"))).toBe(true);
  });
});
