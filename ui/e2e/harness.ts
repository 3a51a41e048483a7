import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { createServer, type Server } from "node:http";
import { mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { installFakeBridge, type FakeConfig, type RecordedCall } from "./fakeBridge";

const UI_ROOT = resolve(__dirname, "..");
// UI_DIST runs the page tests against another build (an older one, to see a test fail first).
export const DIST = process.env.UI_DIST ?? join(UI_ROOT, "dist");
export const FIXTURES_DIST = join(UI_ROOT, "test-results", "fixtures");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".pdf": "application/pdf",
};

function inside(root: string, path: string): string | null {
  const full = normalize(join(root, path));
  return full === root || full.startsWith(root + sep) ? full : null;
}

// Serves the built bundle like the native app:// handler: files, else index.html for routes,
// and granted local files under /__file/<absolute path> (here: files under `filesRoot`).
export async function startServer(root: string, filesRoot: string): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    let file: string | null;
    if (url.pathname.startsWith("/__file/")) {
      const p = normalize(decodeURIComponent(url.pathname.slice("/__file".length)));
      file = p.startsWith(filesRoot + sep) ? p : null;
    } else {
      file = inside(root, decodeURIComponent(url.pathname));
      if (file && (!exists(file) || statSync(file).isDirectory())) {
        file = extname(url.pathname) ? null : join(root, "index.html");
      }
    }
    if (!file || !exists(file)) {
      res.writeHead(404).end();
      return;
    }
    const body = readFileSync(file);
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    if (url.pathname.startsWith("/__file/")) {
      // Like the shell: local files are streamed without a length.
      res.writeHead(200, { "content-type": type });
      if (req.method !== "HEAD") res.write(body);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": type, "content-length": body.length });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as AddressInfo;
  return { server, origin: `http://127.0.0.1:${port}` };
}

function exists(p: string): boolean {
  try {
    statSync(p);
    return true;
  } catch {
    return false;
  }
}

// The headless shell: the full browser's headless mode opens a browser window per page, whose
// omnibox pages cost a second renderer about as much CPU as the page under test.
export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium-headless-shell";

export function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // A page lives a few seconds: compiling its scripts' hot functions again, optimised, costs
      // more than it saves (about a tenth of the page tests' CPU). The scripts' meaning is the same.
      "--js-flags=--no-maglev --no-turbofan",
    ],
  });
}

export function fakeConfig(over: Partial<FakeConfig> = {}): FakeConfig {
  return {
    label: "login",
    theme: "light",
    osLocale: "en-US",
    store: {},
    commands: {},
    dialogOpen: null,
    openerFails: false,
    ...over,
  };
}

export interface Session {
  context: BrowserContext;
  page: Page;
  foreign: string[];
  errors: string[];
  calls(kind?: string, name?: string): Promise<RecordedCall[]>;
  invoked(name: string): Promise<unknown[]>;
  emit(event: string, payload: unknown): Promise<void>;
  close(): Promise<void>;
}

// Outside addresses a test serves itself (statement images from https), with their bodies.
export type Served = Record<string, { type: string; body: Buffer }>;

// One page with the fake bridge; every request to another origin is refused and remembered,
// except the https addresses the test serves.
// `prepare` runs on the new context before the page loads (a test's own routes, say).
export async function openPage(
  browser: Browser,
  origin: string,
  route: string,
  cfg: FakeConfig,
  served: Served = {},
  prepare?: (context: BrowserContext) => Promise<void>,
): Promise<Session> {
  const context = await browser.newContext({ viewport: { width: 600, height: 540 }, timezoneId: "UTC" });
  const foreign: string[] = [];
  const errors: string[] = [];
  await context.route("**/*", (r) => {
    const url = r.request().url();
    if (new URL(url).origin === origin) return r.continue();
    const own = served[url];
    if (own && url.startsWith("https://")) return r.fulfill({ status: 200, contentType: own.type, body: own.body });
    foreign.push(url);
    return r.abort();
  });
  await context.addInitScript(installFakeBridge, cfg);
  if (prepare) await prepare(context);
  const page = await context.newPage();
  // With the stack: a page error seen once under load must say where it came from.
  page.on("pageerror", (e) => errors.push(e.stack ?? String(e)));
  await page.goto(origin + route);
  const calls = async (kind?: string, name?: string) => {
    const all = await page.evaluate(() => (window as unknown as { __fake: { calls: RecordedCall[] } }).__fake.calls);
    return all.filter((c) => (kind === undefined || c.kind === kind) && (name === undefined || c.name === name));
  };
  return {
    context,
    page,
    foreign,
    errors,
    calls,
    invoked: async (name) => (await calls("invoke", name)).map((c) => c.args),
    emit: (event, payload) =>
      page.evaluate(
        ([e, p]) => (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit(e, p),
        [event, payload] as const,
      ),
    close: () => context.close(),
  };
}

export function tempFiles(files: Record<string, string | Buffer>): string {
  const dir = mkdtempSync(join(tmpdir(), "vorla-ui-e2e-"));
  for (const [name, body] of Object.entries(files)) writeFileSync(join(dir, name), body);
  return dir;
}

// Polls the page's recorded calls until `pred` holds (event-driven waits are not available
// for calls made inside the page; polling keeps the test free of fixed sleeps).
export async function waitForCalls(
  s: Session,
  pred: (calls: RecordedCall[]) => boolean,
  timeoutMs = 15_000,
): Promise<RecordedCall[]> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const all = await s.calls();
    if (pred(all)) return all;
    if (Date.now() > deadline) throw new Error(`condition not met; calls: ${JSON.stringify(all)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export interface PageSuite {
  readonly origin: string;
  readonly files: string;
  // Opens the test's page; a page the test opened before is finished first, with the same checks.
  open(route: string, cfg: FakeConfig, served?: Served, prepare?: (context: BrowserContext) => Promise<void>): Promise<Session>;
}

// One server and one browser for a test file. Each page is closed after its test, and must have
// made no request outside the app's origin and raised no page error.
export function pageSuite(root: string, files: Record<string, string | Buffer> = {}): PageSuite {
  let browser: Browser | null = null;
  let server: Server | null = null;
  let origin = "";
  let filesRoot = "";
  let session: Session | null = null;
  const finish = async () => {
    const s = session;
    session = null;
    if (!s) return;
    await s.close();
    expect(s.foreign).toEqual([]);
    expect(s.errors).toEqual([]);
  };
  beforeAll(async () => {
    filesRoot = tempFiles(files);
    ({ server, origin } = await startServer(root, filesRoot));
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    server?.close();
  });
  afterEach(finish);
  return {
    get origin() {
      return origin;
    },
    get files() {
      return filesRoot;
    },
    async open(route, cfg, served, prepare) {
      await finish();
      if (!browser) throw new Error("the browser is not running");
      session = await openPage(browser, origin, route, cfg, served, prepare);
      return session;
    },
  };
}
