// The world of one journey: the development contest server on loopback, the real client started
// for automation, WebKitWebDriver attached to it, and what is left behind when a step fails (the
// client's log tail and a screenshot of every window).

import { spawn, execFile } from "node:child_process";
import { createServer } from "node:net";
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Builder, Capabilities } from "selenium-webdriver";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const CLIENT = process.env.VORLA_CLIENT ?? join(ROOT, "build/debug/src/vorla-contest-engine");
const SERVER = process.env.VORLA_DEV_SERVER ?? join(ROOT, "build/debug/tools/vorla-dev-server");
const DRIVER = process.env.VORLA_WEBDRIVER ?? "WebKitWebDriver";
// The client's server address is fixed at build time: the debug build's.
const SERVER_PORT = Number(process.env.VORLA_E2E_SERVER_PORT ?? 8787);
// Every wait below returns as soon as its condition holds; the limits only bound a failure.
export const LIMIT = Number(process.env.VORLA_E2E_LIMIT_MS ?? 60_000);

const run = promisify(execFile);

export class StepFailure extends Error {}

// Polls `check` until it returns something truthy; the last error it threw explains a timeout.
export async function waitFor(what, check, { timeout = LIMIT, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
      last = undefined;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new StepFailure(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

export function check(condition, message) {
  if (!condition) throw new StepFailure(message);
}

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.unref();
    s.on("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// A child process whose output goes to a file and whose last lines are kept.
class Child {
  constructor(name, file, args, env, logFile) {
    this.name = name;
    this.lines = [];
    this.logFile = logFile;
    this.text = "";
    this.proc = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    const take = (chunk) => {
      const s = chunk.toString();
      this.text += s;
      writeFileSync(logFile, s, { flag: "a" });
      for (const line of s.split("\n")) if (line) this.lines.push(line);
      if (this.lines.length > 2000) this.lines.splice(0, this.lines.length - 1000);
    };
    this.proc.stdout.on("data", take);
    this.proc.stderr.on("data", take);
    this.ended = new Promise((res) => {
      this.proc.on("exit", (code, signal) => {
        this.exit = { code, signal };
        res(this.exit);
      });
      this.proc.on("error", (e) => {
        this.exit = { code: null, signal: null, error: e.message };
        res(this.exit);
      });
    });
  }
  running() {
    return this.exit === undefined;
  }
  tail(n = 60) {
    return this.lines.slice(-n).join("\n");
  }
  async stop(signal = "SIGTERM", grace = 10_000) {
    if (!this.running()) return this.exit;
    this.proc.kill(signal);
    const timer = setTimeout(() => this.running() && this.proc.kill("SIGKILL"), grace);
    await this.ended;
    clearTimeout(timer);
    return this.exit;
  }
}

export class World {
  constructor(journey) {
    this.journey = journey;
    this.started = Date.now();
    this.dir = mkdtempSync(join(tmpdir(), `vorla-e2e-${journey}-`));
    this.artifacts = join(process.env.VORLA_E2E_ARTIFACTS ?? join(ROOT, "build/e2e-artifacts"), journey);
    rmSync(this.artifacts, { recursive: true, force: true });
    mkdirSync(this.artifacts, { recursive: true });
    this.serverFlags = [];
    this.children = [];
    this.opened = join(this.dir, "opened-addresses");
    this.installBrowser();
  }

  log(text) {
    const t = ((Date.now() - this.started) / 1000).toFixed(1).padStart(6);
    console.log(`[${this.journey} ${t}s] ${text}`);
  }

  // The desktop's web browser is a script that records the address: nothing leaves the machine.
  installBrowser() {
    const data = process.env.XDG_DATA_HOME;
    const config = process.env.XDG_CONFIG_HOME;
    check(data && config, "the journeys run inside scripts/with-session.sh (no XDG_DATA_HOME/XDG_CONFIG_HOME)");
    const script = join(this.dir, "browser.sh");
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.opened}'\n`);
    chmodSync(script, 0o755);
    mkdirSync(join(data, "applications"), { recursive: true });
    writeFileSync(
      join(data, "applications", "vorla-e2e-browser.desktop"),
      `[Desktop Entry]\nType=Application\nName=Journey browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    mkdirSync(config, { recursive: true });
    writeFileSync(
      join(config, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vorla-e2e-browser.desktop\nx-scheme-handler/https=vorla-e2e-browser.desktop\n",
    );
  }

  openedAddresses() {
    return existsSync(this.opened) ? readFileSync(this.opened, "utf8").split("\n").filter(Boolean) : [];
  }

  // --- the development contest server
  async startServer(flags = this.serverFlags) {
    this.serverFlags = flags;
    const args = ["--port", String(SERVER_PORT), "--admin", "--sessions", join(this.dir, "sessions"), "--state",
      join(this.dir, "contest.json"), ...flags];
    this.server = new Child("server", SERVER, args, process.env, join(this.artifacts, "server.log"));
    this.children.push(this.server);
    await waitFor("the development server to listen", async () => {
      check(this.server.running(), `the development server ended: ${this.server.tail(20)}`);
      return (await this.admin("GET", "/admin/state")) !== null;
    });
    this.log(`server up (${flags.join(" ")})`);
  }

  // A restart keeps the sign-ins and the contest (the sessions and state files).
  async stopServer() {
    const exit = await this.server.stop();
    check(exit.code === 0, `the development server stopped with ${JSON.stringify(exit)}`);
    this.log("server stopped");
  }

  async admin(method, path, body) {
    try {
      const r = await fetch(`http://127.0.0.1:${SERVER_PORT}${path}`, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(5000),
      });
      return r.ok ? await r.json() : null;
    } catch {
      return null;
    }
  }

  async state() {
    const s = await this.admin("GET", "/admin/state");
    check(s, "the development server does not answer");
    return s;
  }

  // --- the client, with WebKitWebDriver attached
  async startClient() {
    this.inspector = await freePort();
    const env = {
      ...process.env,
      // English texts, whatever the machine's locale.
      LC_ALL: "C.UTF-8",
      LANG: "C.UTF-8",
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspector}`,
      // The journeys test behaviour; leaks are the desktop tests' business.
      ASAN_OPTIONS: "detect_leaks=0:abort_on_error=0",
    };
    this.client = new Child("client", CLIENT, ["--automation"], env, join(this.artifacts, "client.log"));
    this.children.push(this.client);
    const driverPort = await freePort();
    this.driverProcess = new Child("driver", DRIVER, [`--port=${driverPort}`, `--target=127.0.0.1:${this.inspector}`],
      process.env, join(this.artifacts, "webdriver.log"));
    this.children.push(this.driverProcess);
    await waitFor("WebKitWebDriver to answer", async () => {
      check(this.driverProcess.running(), `WebKitWebDriver ended: ${this.driverProcess.tail(20)}`);
      const r = await fetch(`http://127.0.0.1:${driverPort}/status`, { signal: AbortSignal.timeout(2000) });
      return r.ok;
    });
    // The session is answered with the client's first window: until it exists, creation fails.
    this.driver = await waitFor("an automation session on the client's first window", async () => {
      check(this.client.running(), `the client ended: ${JSON.stringify(this.client.exit)}`);
      return new Builder()
        .disableEnvironmentOverrides()
        .usingServer(`http://127.0.0.1:${driverPort}`)
        .withCapabilities(new Capabilities({ browserName: "vorla-contest-engine" }))
        .build();
    }, { every: 250 });
    await this.driver.manage().setTimeouts({ implicit: 0, script: 60_000 });
    this.log("client up, driven by WebKitWebDriver");
  }

  async clientExit(timeout = LIMIT) {
    await waitFor("the client to exit", () => !this.client.running(), { timeout });
    return this.client.exit;
  }

  // --- the Secret Service of the session
  async storedToken() {
    try {
      const { stdout } = await run("secret-tool", ["lookup", "service", "VorlaContestEngine", "account", "user"]);
      return stdout.trim() || null;
    } catch {
      return null;  // secret-tool exits 1 when nothing matches
    }
  }

  // --- failure report
  async report(error) {
    console.log(`\n=== ${this.journey} FAILED: ${error?.stack ?? error}`);
    if (this.driver) {
      try {
        const handles = await withTimeout(this.driver.getAllWindowHandles(), 10_000);
        for (const [i, handle] of handles.entries()) {
          try {
            await withTimeout(this.driver.switchTo().window(handle), 10_000);
            const url = await withTimeout(this.driver.getCurrentUrl(), 10_000);
            const shot = await withTimeout(this.driver.takeScreenshot(), 20_000);
            const name = `${String(i).padStart(2, "0")}-${new URL(url).pathname.replace(/[^a-z0-9]+/gi, "-")}.png`;
            writeFileSync(join(this.artifacts, name), Buffer.from(shot, "base64"));
            console.log(`screenshot: ${join(this.artifacts, name)}`);
          } catch (e) {
            console.log(`no screenshot of window ${handle}: ${e.message}`);
          }
        }
      } catch (e) {
        console.log(`no screenshots: ${e.message}`);
      }
    }
    // The whole desktop too, native dialogs included, where ImageMagick is installed.
    try {
      await run("import", ["-window", "root", join(this.artifacts, "desktop.png")], { timeout: 20_000 });
      console.log(`screenshot: ${join(this.artifacts, "desktop.png")}`);
    } catch {
      // no ImageMagick: the windows' own screenshots above
    }
    for (const child of this.children) {
      const state = child.running() ? "running" : `ended ${JSON.stringify(child.exit)}`;
      console.log(`--- ${child.name} (${state}), last lines (whole log: ${child.logFile}):\n${child.tail()}`);
    }
  }

  async close() {
    if (this.driver) await withTimeout(this.driver.quit(), 10_000).catch(() => {});
    for (const child of [...this.children].reverse()) await child.stop("SIGTERM", 5000);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export function withTimeout(promise, ms) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, rej) => {
      timer = setTimeout(() => rej(new Error(`no answer within ${ms} ms`)), ms);
    }),
  ]);
}
