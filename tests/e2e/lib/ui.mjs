// What a candidate does in the client's windows, through WebDriver: find a window by the label
// the client gave it, click buttons by their text, type, read, and answer the native file
// dialog with the keyboard (xdotool), as a person would.

import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { By, Key } from "selenium-webdriver";
import { LIMIT, StepFailure, check, waitFor } from "./world.mjs";

const run = promisify(execFile);

// An XPath text literal for any text.
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export const byButton = (text) =>
  By.xpath(`//button[normalize-space(.)=${literal(text)} or @aria-label=${literal(text)}]`);
export const byLabel = (text) => By.xpath(`//label[contains(normalize-space(.), ${literal(text)})]`);
export const byTestId = (id) => By.css(`[data-testid="${id}"]`);
export const byLink = (text) => By.xpath(`//a[normalize-space(.)=${literal(text)}]`);

export class Ui {
  constructor(world) {
    this.world = world;
    this.driver = world.driver;
    this.labels = new Map();  // window handle -> the client's label of that window
    this.current = null;
  }

  // --- windows
  // The labels of the open windows; a window seen for the first time is asked for its label,
  // and the window in use before stays the one in use.
  async windowLabels() {
    const handles = await this.driver.getAllWindowHandles();
    for (const h of [...this.labels.keys()]) if (!handles.includes(h)) this.labels.delete(h);
    let moved = false;
    for (const h of handles) {
      if (this.labels.has(h)) continue;
      moved = true;
      try {
        await this.driver.switchTo().window(h);
        const label = await this.driver.executeScript("return window.__VORLA__ ? window.__VORLA__.window.label : null");
        if (label) this.labels.set(h, label);
      } catch {
        // a window that went meanwhile, or whose page is not there yet: asked again next time
      }
    }
    if (moved && this.current && handles.includes(this.current)) await this.driver.switchTo().window(this.current);
    return [...this.labels.values()];
  }

  // Switches to the window whose label is `label` (or starts with it, for "popup"), once it exists.
  async window(label, timeout = LIMIT) {
    const handle = await waitFor(`the ${label} window`, async () => {
      await this.windowLabels();
      for (const [h, l] of this.labels) if (l === label || (label === "popup" && l.startsWith("popup-"))) return h;
      return null;
    }, { timeout, every: 250 });
    if (this.current !== handle) {
      await this.driver.switchTo().window(handle);
      this.current = handle;
    }
    this.world.log(`in the ${this.labels.get(handle)} window`);
    return handle;
  }

  async windowGone(label, timeout = LIMIT) {
    await waitFor(`the ${label} window to close`, async () => !(await this.windowLabels()).includes(label), {
      timeout,
      every: 250,
    });
  }

  // --- elements
  async find(locator, what = String(locator), timeout = LIMIT) {
    return waitFor(what, async () => {
      for (const el of await this.driver.findElements(locator)) if (await el.isDisplayed()) return el;
      return null;
    }, { timeout });
  }

  async click(locator, what = String(locator)) {
    const el = await this.find(locator, what);
    await waitFor(`${what} to be enabled`, () => el.isEnabled());
    await el.click();
    return el;
  }

  clickButton(text) {
    return this.click(byButton(text), `the button "${text}"`);
  }

  async type(locator, text, { clear = false } = {}) {
    const el = await this.find(locator);
    if (clear) {
      // The page's own state follows key presses, so the text is removed by keys too.
      await el.click();
      await el.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    }
    await el.sendKeys(text);
    return el;
  }

  // The text as the page lays it out (innerText): WebDriver's own reading skips text that its
  // visibility rules miss, such as a line-clamped paragraph.
  innerText(el) {
    return this.driver.executeScript("return arguments[0].innerText", el);
  }

  // Keys into the code editor, which takes them through a hidden field of its own.
  async typeInEditor(keys, { replace = false } = {}) {
    await this.click(By.css(".monaco-editor .view-lines"), "the code editor");
    let actions = this.driver.actions();
    if (replace) actions = actions.keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE);
    await actions.sendKeys(...[keys].flat()).perform();
  }

  async textOf(locator) {
    return this.innerText(await this.find(locator));
  }

  async waitText(locator, expected, what = `"${expected}" in ${locator}`, timeout = LIMIT) {
    return waitFor(what, async () => {
      const els = await this.driver.findElements(locator);
      for (const el of els) {
        const text = await this.innerText(el);
        if (typeof expected === "string" ? text.includes(expected) : expected.test(text)) return text;
      }
      return null;
    }, { timeout });
  }

  async bodyText() {
    return this.driver.executeScript("return document.body.innerText");
  }

  async waitBodyText(expected, timeout = LIMIT) {
    return waitFor(`"${expected}" on the page`, async () => (await this.bodyText()).includes(expected), { timeout });
  }

  // Records every text an element shows from now on (a progress that may pass quickly).
  async watchTexts(selector, key) {
    await this.driver.executeScript(
      `const key = arguments[1];
       const seen = (window.__journeySeen ??= {});
       seen[key] = [];
       const note = () => document.querySelectorAll(arguments[0]).forEach((el) => {
         const t = el.innerText;
         if (t && seen[key][seen[key].length - 1] !== t) seen[key].push(t);
       });
       note();
       new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`,
      selector,
      key,
    );
  }

  seenTexts(key) {
    return this.driver.executeScript("return (window.__journeySeen ?? {})[arguments[0]] ?? []", key);
  }

  // Records every payload of a native event that reaches this window from now on.
  async listen(event) {
    await this.driver.executeScript(
      `const heard = (window.__journeyHeard ??= {});
       heard[arguments[0]] = [];
       window.__VORLA__.listen(arguments[0], (payload) => heard[arguments[0]].push(payload));`,
      event,
    );
  }

  heard(event) {
    return this.driver.executeScript("return (window.__journeyHeard ?? {})[arguments[0]] ?? []", event);
  }

  // A route of the page, without a reload (the history API, as the page's own links do).
  async route(path) {
    await this.driver.executeScript(
      "history.pushState(null, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate', { state: null }));",
      path,
    );
    await waitFor(`the route ${path}`, async () => new URL(await this.driver.getCurrentUrl()).pathname.startsWith(path));
  }

  // A bridge command called by the page itself, as the interface calls them.
  async invoke(command, args) {
    const result = await this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__VORLA__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: String(error && (error.message ?? JSON.stringify(error))) }));`,
      command,
      args,
    );
    if (!result.ok) throw new StepFailure(`${command} failed: ${result.error}`);
    return result.value;
  }

  // The native file dialog (its title is the interface's text): Ctrl+L, the path, Enter, as a
  // person would type it. Keys that went astray (the dialog was still taking the focus) are typed
  // again.
  async chooseFile(path, title = "Choose a File") {
    // The visible dialog's window, or null when there is none.
    const dialog = async () => {
      for (let walk = 1; ; walk++) {
        try {
          const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
          return stdout.trim().split("\n")[0] || null;
        } catch (e) {
          // xdotool exits 1 and says nothing when no window matches. It also dies when a window
          // goes away while it walks the window tree (an X error): that walk says nothing.
          if (e.code === 1 && !(e.stderr ?? "").trim()) return null;
          if (walk === 20) throw new StepFailure(`xdotool could not search the windows: ${(e.stderr || e.message).trim()}`);
          await new Promise((r) => setTimeout(r, 20));
        }
      }
    };
    const id = await waitFor("the file dialog", dialog);
    const focused = async () => {
      const { stdout } = await run("xdotool", ["getwindowfocus"]).catch(() => ({ stdout: "" }));
      return stdout.trim() === id;
    };
    // A dialog in its place was opened again by a key that reached the page: never a chosen file.
    const gone = async () => {
      const now = await dialog();
      if (now !== null && now !== id) throw new StepFailure("the file dialog opened again after it had closed");
      return now === null;
    };
    for (let attempt = 1; ; attempt++) {
      // Through the window manager, or straight through the X server when there is none.
      await run("xdotool", ["windowactivate", "--sync", id]).catch(() => run("xdotool", ["windowfocus", "--sync", id]))
        .catch(() => {});
      await waitFor("the file dialog to have the keyboard", async () => (await gone()) || (await focused()));
      if (await gone()) {
        // Only an earlier attempt's Enter closes it, late; before anything was typed, nothing was chosen.
        if (attempt === 1) throw new StepFailure("the file dialog closed before a path was typed");
        break;
      }
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
      await run("xdotool", ["type", "--delay", "20", path]);
      await run("xdotool", ["key", "Return"]);
      // Enter while the dialog still reads the typed folder is lost: Enter again then, only while
      // the dialog has the keyboard and to its window (xdotool checks the focus just before the
      // key), so that it can hardly reach the page, where Enter on the file button opens the
      // dialog again; if it does, `gone` reports it.
      let reopened;
      const closed = async () => {
        try {
          if (await gone()) return true;
        } catch (e) {
          reopened = e;
          return true;
        }
        if (await focused()) await run("xdotool", ["key", "--window", id, "Return"]).catch(() => {});
        return false;
      };
      try {
        await waitFor("the file dialog to close", closed, { timeout: 10_000, every: 1000 });
      } catch (e) {
        if (attempt === 3) throw e;
        this.world.log(`the file dialog is still open after typing the path (attempt ${attempt})`);
        continue;
      }
      if (reopened) throw reopened;
      break;
    }
    this.world.log(`chose ${path} in the file dialog`);
  }
}

export { check, StepFailure };
