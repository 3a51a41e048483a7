// For the client's tests: the few parts of the editor facility the client uses, a bridge that
// relays "language_lsp_out" to scripted language servers, and the native side's commands.
import type { Bridge } from "../bridge";
import type { Facility, Model } from "./client";

type Json = Record<string, unknown>;
type Listener<T> = (value: T) => void;

function emitter<T>() {
  const set = new Set<Listener<T>>();
  return {
    fire: (v: T) => [...set].forEach((cb) => cb(v)),
    on: (cb: Listener<T>) => {
      set.add(cb);
      return { dispose: () => set.delete(cb) };
    },
  };
}

interface Range {
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
}

export class FakeModel {
  version = 1;
  disposed = false;
  readonly changed = emitter<void>();
  readonly disposing = emitter<void>();
  constructor(
    private readonly facility: FakeFacility,
    readonly address: string,
    public language: string,
    public text: string,
  ) {}
  readonly uri = { toString: () => this.address };
  getLanguageId = () => this.language;
  getVersionId = () => this.version;
  getValue = () => this.text;
  isDisposed = () => this.disposed;
  onDidChangeContent = (cb: () => void) => this.changed.on(cb);
  onWillDispose = (cb: () => void) => this.disposing.on(cb);

  private offset(line: number, column: number): number {
    const lines = this.text.split("\n");
    let o = 0;
    for (let i = 0; i < line - 1; i++) o += lines[i].length + 1;
    return o + column - 1;
  }
  getValueInRange = (r: Range) => this.text.slice(this.offset(r.startLineNumber, r.startColumn), this.offset(r.endLineNumber, r.endColumn));
  getWordAtPosition = (p: { lineNumber: number; column: number }) => {
    const line = this.text.split("\n")[p.lineNumber - 1] ?? "";
    for (const m of line.matchAll(/\w+/g)) {
      const start = m.index + 1;
      if (p.column >= start && p.column <= start + m[0].length) return { word: m[0], startColumn: start, endColumn: start + m[0].length };
    }
    return null;
  };
  getWordUntilPosition = (p: { lineNumber: number; column: number }) => {
    const w = this.getWordAtPosition(p);
    return w ? { word: w.word.slice(0, p.column - w.startColumn), startColumn: w.startColumn, endColumn: p.column } : { word: "", startColumn: p.column, endColumn: p.column };
  };
  pushEditOperations = (_sel: unknown, ops: { range: Range; text: string }[]) => {
    const sorted = ops
      .map((o) => ({ from: this.offset(o.range.startLineNumber, o.range.startColumn), to: this.offset(o.range.endLineNumber, o.range.endColumn), text: o.text }))
      .sort((a, b) => b.from - a.from);
    for (const o of sorted) this.text = this.text.slice(0, o.from) + o.text + this.text.slice(o.to);
    this.edited();
    return null;
  };
  setValue(text: string) {
    this.text = text;
    this.edited();
  }
  setLanguage(language: string) {
    this.language = language;
    this.facility.languageChanged.fire({ model: this as unknown as Model });
  }
  dispose() {
    this.disposing.fire();
    this.disposed = true;
    this.facility.models = this.facility.models.filter((m) => m !== this);
  }
  private edited() {
    this.version += 1;
    this.changed.fire();
  }
}

const enumOf = (names: string[], values?: number[]) => Object.fromEntries(names.map((n, i) => [n, values ? values[i] : i]));

export class FakeFacility {
  models: FakeModel[] = [];
  markers = new Map<string, unknown[]>();
  providers: { kind: string; language: string; provider: Json }[] = [];
  readonly created = emitter<Model>();
  readonly languageChanged = emitter<{ model: Model }>();

  createModel(address: string, language: string, text: string): FakeModel {
    const model = new FakeModel(this, address, language, text);
    this.models.push(model);
    this.created.fire(model as unknown as Model);
    return model;
  }
  markersOf(model: FakeModel, owner: string): unknown[] {
    return this.markers.get(`${owner} ${model.address}`) ?? [];
  }
  provider(kind: string, language: string): Json {
    const found = this.providers.find((p) => p.kind === kind && p.language === language);
    if (!found) throw new Error(`no ${kind} provider for ${language}`);
    return found.provider;
  }

  get facility(): Facility {
    const register = (kind: string) => (language: string, provider: Json) => {
      this.providers.push({ kind, language, provider });
      return { dispose: () => undefined };
    };
    const languages = {
      CompletionItemKind: enumOf(
        "Method Function Constructor Field Variable Class Struct Interface Module Property Event Operator Unit Value Constant Enum EnumMember Keyword Text Color File Reference Customcolor Folder TypeParameter User Issue Snippet".split(" "),
      ),
      CompletionItemTag: { Deprecated: 1 },
      CompletionItemInsertTextRule: { None: 0, KeepWhitespace: 1, InsertAsSnippet: 4 },
      CompletionTriggerKind: { Invoke: 0, TriggerCharacter: 1, TriggerForIncompleteCompletions: 2 },
      DocumentHighlightKind: { Text: 0, Read: 1, Write: 2 },
      SymbolKind: enumOf(
        "File Module Namespace Package Class Method Property Field Constructor Enum Interface Function Variable Constant String Number Boolean Array Object Key Null EnumMember Struct Event Operator TypeParameter".split(" "),
      ),
      SymbolTag: { Deprecated: 1 },
    } as Json;
    for (const kind of [
      "CompletionItemProvider",
      "HoverProvider",
      "SignatureHelpProvider",
      "DefinitionProvider",
      "DeclarationProvider",
      "TypeDefinitionProvider",
      "ImplementationProvider",
      "ReferenceProvider",
      "DocumentHighlightProvider",
      "RenameProvider",
      "DocumentSymbolProvider",
      "FoldingRangeProvider",
      "DocumentFormattingEditProvider",
      "DocumentRangeFormattingEditProvider",
    ])
      languages[`register${kind}`] = register(kind);
    const facility = {
      editor: {
        getModels: () => [...this.models],
        onDidCreateModel: (cb: Listener<Model>) => this.created.on(cb),
        onDidChangeModelLanguage: (cb: Listener<{ model: Model }>) => this.languageChanged.on(cb),
        setModelMarkers: (model: Model, owner: string, markers: unknown[]) => this.markers.set(`${owner} ${model.uri.toString()}`, markers),
      },
      Uri: { parse: (s: string) => ({ toString: () => s }) },
      MarkerSeverity: { Hint: 1, Info: 2, Warning: 4, Error: 8 },
      MarkerTag: { Unnecessary: 1, Deprecated: 2 },
      languages,
    };
    return facility as unknown as Facility;
  }
}

// The native side's document address: each segment of root and path percent-encoded (an
// independent spelling of what the native side does).
export function nativeDocumentUri(root: string, path: string): string {
  const enc = (s: string) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  const encPath = (p: string) => p.split("/").map(enc).join("/");
  return "file://" + encPath(root) + "/" + encPath(path);
}

export type ServerScript = (message: Json, server: FakeServer) => void;

// One scripted language server: it records what it receives and answers by its script.
export class FakeServer {
  received: Json[] = [];
  constructor(
    readonly id: string,
    private readonly bridge: FakeBridge,
    public script: ServerScript,
  ) {}
  send(message: Json): void {
    this.bridge.deliver("language_lsp_in", { server_id: this.id, message });
  }
  answer(request: Json, result: unknown): void {
    this.send({ jsonrpc: "2.0", id: request.id, result });
  }
  methods(): string[] {
    return this.received.map((m) => String(m.method ?? (m.id !== undefined ? "(answer)" : "?")));
  }
  last(method: string): Json | undefined {
    return [...this.received].reverse().find((m) => m.method === method);
  }
}

// Answers "initialize" with these capabilities and records every other message.
export const standardServer =
  (capabilities: Json = { completionProvider: { resolveProvider: true }, hoverProvider: true }): ServerScript =>
  (message, server) => {
    if (message.method === "initialize") server.answer(message, { capabilities });
  };

export class FakeBridge {
  listeners = new Map<string, Set<(p: unknown) => void>>();
  emitted: { event: string; payload: unknown }[] = [];
  invoked: { cmd: string; args: unknown }[] = [];
  servers = new Map<string, FakeServer>();
  commands: Record<string, (args: Json) => unknown> = {};
  // An emit the shell refuses (its promise fails; nothing is delivered).
  refuse: (event: string, payload: unknown) => boolean = () => false;
  roots: Record<string, string> = {
    cpp: "/data/language/cpp",
    python: "/data/language/python",
    pypy: "/data/language/pypy",
    java: "/data/language/java",
  };
  names: Record<string, string> = { cpp: "clangd", python: "pyright", pypy: "pyright", java: "jdtls" };

  constructor() {
    this.commands.language_start = (args) => {
      const r = args.request as Json;
      const id = String(r.id);
      this.deliver("language_status", { id, state: "running", server_name: this.names[id] });
      return {
        workspace_root: this.roots[id],
        document_uri: nativeDocumentUri(this.roots[id], String(r.document_path)),
        status: { id, state: "running", server_name: this.names[id] },
      };
    };
    this.commands.language_stop = (args) => {
      const id = String((args.request as Json).id);
      const status = { id, state: "error", server_name: this.names[id] };
      this.deliver("language_status", status);
      return status;
    };
    this.commands.language_is_available = () => true;
  }

  server(id: string, script: ServerScript = standardServer()): FakeServer {
    const s = new FakeServer(id, this, script);
    this.servers.set(id, s);
    return s;
  }

  deliver(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(payload);
  }

  calls(cmd: string): unknown[] {
    return this.invoked.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  statuses(): unknown[] {
    return this.emitted.filter((e) => e.event === "language_status").map((e) => e.payload);
  }

  get bridge(): Bridge {
    const api = {
      invoke: (cmd: string, args?: object) => {
        this.invoked.push({ cmd, args });
        const f = this.commands[cmd];
        if (!f) return Promise.reject(`Command ${cmd} not found`);
        try {
          return Promise.resolve(f((args ?? {}) as Json));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen: (event: string, cb: (p: unknown) => void) => {
        let set = this.listeners.get(event);
        if (!set) this.listeners.set(event, (set = new Set()));
        set.add(cb);
        return () => set.delete(cb);
      },
      emit: (event: string, payload?: unknown) => {
        if (this.refuse(event, payload)) return Promise.reject(new Error(`${event} refused`));
        const value = JSON.parse(JSON.stringify(payload ?? null)) as unknown;
        this.emitted.push({ event, payload: value });
        // Like the shell's script: the page's own listeners hear it too.
        queueMicrotask(() => this.deliver(event, value));
        if (event === "language_lsp_out") {
          const p = value as Json;
          const server = this.servers.get(String(p.server_id));
          if (server) {
            const message = p.message as Json;
            server.received.push(message);
            queueMicrotask(() => server.script(message, server));
          }
        }
        return Promise.resolve();
      },
    };
    return api as unknown as Bridge;
  }
}
