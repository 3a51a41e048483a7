// A stand-in for the script the native shell injects, installed with addInitScript. It must stay
// self-contained (no imports, no outer variables): Playwright sends its source text to the page.

export interface CommandScript {
  // A value to resolve with, an error to reject with, or "defer" to wait for the test.
  value?: unknown;
  error?: unknown;
  defer?: boolean;
}

export interface FakeConfig {
  label: string;
  theme: "light" | "dark" | null;
  osLocale: string | null;
  store: Record<string, unknown>;
  commands: Record<string, CommandScript>;
  dialogOpen: string | null;
  openerFails: boolean;
}

export interface RecordedCall {
  kind: string;
  name: string;
  args: unknown;
}

export function installFakeBridge(cfg: FakeConfig): void {
  const calls: RecordedCall[] = [];
  const listeners: Record<string, Set<(p: unknown) => void>> = {};
  const win: Record<string, Set<(p: never) => void>> = { close: new Set(), drag: new Set(), focus: new Set(), theme: new Set() };
  const pending: Record<string, { res(v: unknown): void; rej(e: unknown): void }[]> = {};
  const clone = (v: unknown) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const rec = (kind: string, name: string, args?: unknown) => {
    calls.push({ kind, name, args: clone(args) });
  };
  const ok = <T,>(v?: T) => Promise.resolve(v as T);
  const on = (set: Set<(p: never) => void>, cb: (p: never) => void) => {
    set.add(cb);
    return () => {
      set.delete(cb);
    };
  };

  const answer = (cmd: string): Promise<unknown> => {
    const script = cfg.commands[cmd];
    if (!script) return Promise.reject(`Command ${cmd} not allowed by ACL`);
    if (script.defer) return new Promise((res, rej) => (pending[cmd] ??= []).push({ res, rej }));
    if ("error" in script) return Promise.reject(clone(script.error));
    return Promise.resolve(clone(script.value));
  };

  const api = {
    invoke(cmd: string, args?: object) {
      rec("invoke", cmd, args);
      return answer(cmd);
    },
    listen(event: string, cb: (p: unknown) => void) {
      (listeners[event] ??= new Set()).add(cb);
      return () => {
        listeners[event].delete(cb);
      };
    },
    emit(event: string, payload?: unknown) {
      rec("emit", event, payload);
      // Like the shell's script: the page's own listeners hear it too.
      const value = clone(payload);
      queueMicrotask(() => {
        for (const cb of [...(listeners[event] ?? [])]) cb(value);
      });
      return ok();
    },
    window: {
      label: cfg.label,
      show: () => (rec("window", "show"), ok()),
      setTitle: (t: string) => (rec("window", "setTitle", [t]), ok()),
      setSize: (w: number, h: number) => (rec("window", "setSize", [w, h]), ok()),
      center: () => (rec("window", "center"), ok()),
      setFocus: () => (rec("window", "setFocus"), ok()),
      minimize: () => (rec("window", "minimize"), ok()),
      toggleMaximize: () => (rec("window", "toggleMaximize"), ok()),
      startDragging: () => (rec("window", "startDragging"), ok()),
      close: () => {
        rec("window", "close");
        let prevented = false;
        for (const cb of [...win.close]) (cb as (e: unknown) => void)({ preventDefault: () => (prevented = true) });
        if (!prevented) rec("window", "destroyed");
        return ok();
      },
      theme: () => ok(cfg.theme),
      setTheme: (t: "light" | "dark" | null) => {
        rec("window", "setTheme", [t]);
        cfg.theme = t;
        return ok();
      },
      innerSize: () => ok({ width: window.innerWidth, height: window.innerHeight }),
      scaleFactor: () => ok(1),
      onCloseRequested: (cb: never) => on(win.close, cb),
      onDragDropEvent: (cb: never) => on(win.drag, cb),
      onFocusChanged: (cb: never) => on(win.focus, cb),
      onThemeChanged: (cb: never) => on(win.theme, cb),
    },
    // The test server plays the shell's file address for granted paths.
    convertFileSrc: (path: string) => `${location.origin}/__file${path.split("/").map(encodeURIComponent).join("/")}`,
    dialog: {
      open: (o: unknown) => (rec("dialog", "open", [o]), ok(cfg.dialogOpen)),
      message: (t: string) => (rec("dialog", "message", [t]), ok()),
    },
    clipboard: { writeText: () => ok(), readText: () => ok(null) },
    store: {
      get: (k: string) => ok(k in cfg.store ? cfg.store[k] : null),
      set: (k: string, v: unknown) => (rec("store", "set", [k, v]), (cfg.store[k] = v), ok()),
      delete: (k: string) => (rec("store", "delete", [k]), delete cfg.store[k], ok()),
      save: () => (rec("store", "save"), ok()),
    },
    opener: {
      openUrl: (u: string) => {
        rec("opener", "openUrl", [u]);
        return cfg.openerFails ? Promise.reject("Not allowed to open url") : ok();
      },
      revealItemInDir: (p: string) => (rec("opener", "revealItemInDir", [p]), ok()),
    },
    os: { locale: () => ok(cfg.osLocale), platform: () => ok("linux") },
  };

  Object.defineProperty(window, "__VORLA__", { value: api, configurable: false, writable: false });
  Object.defineProperty(window, "__fake", {
    value: {
      calls,
      emit(event: string, payload: unknown) {
        for (const cb of [...(listeners[event] ?? [])]) cb(payload);
      },
      listenerCount: (event: string) => listeners[event]?.size ?? 0,
      resolve(cmd: string, value: unknown) {
        pending[cmd]?.shift()?.res(value);
      },
      reject(cmd: string, error: unknown) {
        pending[cmd]?.shift()?.rej(error);
      },
      pendingCount: (cmd: string) => pending[cmd]?.length ?? 0,
      drag(event: unknown) {
        for (const cb of [...win.drag]) (cb as (e: unknown) => void)(event);
      },
      focus(focused: boolean) {
        for (const cb of [...win.focus]) (cb as (e: unknown) => void)(focused);
      },
    },
  });
}
