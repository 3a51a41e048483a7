import { describe, expect, it } from "vitest";
import { FIXTURES_DIST, fakeConfig, pageSuite, waitForCalls, type Session } from "./harness";

const suite = pageSuite(FIXTURES_DIST);

const HOSTILE = `## Statement

<script>window.__pwned = "script"</script>
<img src="/missing.png" onerror="window.__pwned = 'onerror'">
<iframe src="javascript:parent.__pwned='iframe'"></iframe>
<iframe srcdoc="<script>parent.__pwned='srcdoc'</script>"></iframe>
<form action="/steal"><input name="a"><button formaction="javascript:window.__pwned='form'">Go</button></form>
<meta http-equiv="refresh" content="0;url=/elsewhere">
<div onclick="window.__pwned='onclick'" id="clickme">click me</div>
<svg><script>window.__pwned='svg'</script><a xlink:href="javascript:window.__pwned='svglink'">s</a></svg>
<style>body { display: none }</style>
<object data="/evil"></object><embed src="/evil">
<a href="javascript:window.__pwned='jslink'" id="jslink">js link</a>
<details open ontoggle="window.__pwned='toggle'"><summary>more</summary>inside</details>

[safe link](https://example.org/page)

Inline math $a+b$ and a display:

$$
x^2 + y^2
$$

\`\`\`cpp
int main() { return 0; }
\`\`\`

    single indented line
`;

async function render(statement: string): Promise<Session> {
  const session = await suite.open("/markdown.html", fakeConfig({ label: "exam" }));
  // The statement is handed to the fixture before its script runs, on a fresh load.
  await session.context.addInitScript((text) => {
    (window as unknown as { __STATEMENT__: string }).__STATEMENT__ = text;
  }, statement);
  await session.page.reload();
  await session.page.locator("article").waitFor();
  return session;
}

describe("statement markdown", () => {
  it("renders hostile HTML inert: no script runs, no frames, forms, refresh or handlers remain", async () => {
    const s = await render(HOSTILE);
    await s.page.getByText("click me").waitFor();
    await s.page.getByText("click me").click();
    await s.page.getByText("js link").click();
    await s.page.getByText("more").click();
    await s.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await s.page.evaluate(() => (window as unknown as { __pwned?: string }).__pwned)).toBeUndefined();
    const found = await s.page.evaluate(() => {
      const root = document.querySelector("article")!;
      const tags = [...root.querySelectorAll("script, iframe, form, meta, style, object, embed, input:not([type=checkbox]), button:not([type=button])")].map(
        (e) => e.tagName,
      );
      const handlers = [...root.querySelectorAll("*")].flatMap((e) =>
        [...e.attributes].filter((a) => a.name.startsWith("on") || /javascript:/i.test(a.value)).map((a) => `${e.tagName}.${a.name}`),
      );
      return { tags, handlers };
    });
    expect(found).toEqual({ tags: [], handlers: [] });
    expect(new URL(s.page.url()).pathname).toBe("/markdown.html");
  });

  it("opens links only through the opener and typesets mathematics", async () => {
    const s = await render(HOSTILE);
    await s.page.getByText("safe link").click();
    await waitForCalls(s, (c) => c.some((x) => x.kind === "opener"));
    expect(await s.calls("opener")).toEqual([{ kind: "opener", name: "openUrl", args: ["https://example.org/page"] }]);
    expect(await s.page.locator(".katex-display").count()).toBe(1);
    expect(await s.page.locator(".katex").count()).toBe(2);
  });

  it("draws a fenced block as a code block and a one-line indented block as inline code", async () => {
    const s = await render(HOSTILE);
    const blocks = s.page.getByTestId("code-block");
    await expect.poll(() => blocks.count()).toBe(1);
    expect(await blocks.innerText()).toContain("C++");
    expect(await blocks.innerText()).toContain("int main() { return 0; }");
    const inline = s.page.locator("article code", { hasText: "single indented line" });
    expect(await inline.count()).toBe(1);
    expect(await inline.evaluate((e) => e.closest("[data-testid=code-block]") === null)).toBe(true);
  });
});
