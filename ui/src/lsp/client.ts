// The editor's side of the local language servers: binds documents to servers, starts and
// initialises them, keeps documents in step, answers the servers' requests and shows diagnostics.
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api";
import { bridge } from "../bridge";
import { languageIsAvailable, languageStart, languageStop } from "../lib/commands";
import { languageErrorSchema, languageLspInSchema, languageStatusSchema } from "../lib/schemas";
import {
  ADAPTERS,
  CLIENT_CAPABILITIES,
  CLIENT_INFO,
  INITIALIZE_TIMEOUT_MS,
  REQUEST_TIMEOUT_MS,
  RETRY_FIRST_MS,
  RETRY_MAX_MS,
  RETRY_STABLE_MS,
  SERVER_IDS,
  type ProviderGroup,
  type ServerAdapter,
  type ServerId,
} from "./adapters";
import { documentPath, fileAddress, normaliseUri, rewriteStrings, serverAddress, serverFor, toolchainFor } from "./addresses";
import { isObject, textEdits, toEditorRange } from "./convert";

export type Facility = typeof Monaco;
export type Model = Monaco.editor.ITextModel;
type Json = Record<string, unknown>;

// Editor languages that get a server.
const BOUND_LANGUAGES = ["c", "cpp", "python", "java"];
const ALREADY_INITIALIZED = /server already initialized/i;

// A server's error answer.
export class LspResponseError extends Error {
  constructor(
    message: string,
    readonly code?: number,
    readonly data?: unknown,
  ) {
    super(message);
    this.name = "LspResponseError";
  }
}

interface Waiter {
  method: string;
  timer: ReturnType<typeof setTimeout>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface ServerState {
  adapter: ServerAdapter;
  ready: boolean;
  boot: Promise<boolean> | null;
  bootGeneration: number;
  caps: Json | null;
  workspaceRoot: string | null;
  nextId: number;
  waiters: Map<number, Waiter>;
  // Java only: whether its server can run (a failed question is asked again; "no" is kept).
  availability: Promise<boolean> | null;
  unavailable: boolean;
  // After failed starts or stops in a row, no start before `retryAt` (a wait that doubles).
  failures: number;
  retryAt: number;
  startedAt: number;
  // Our own stop and start after "server already initialized": its error status is expected.
  restarting: boolean;
}

export interface Binding {
  model: Model;
  serverId: ServerId;
  languageId: string;
  toolchain: string;
  docPath: string;
  editorAddress: string;
  serverAddress: string;
  opened: boolean;
  synced: number;
  subscriptions: { dispose(): void }[];
}

export interface DocumentEdits {
  address: string;
  edits: unknown[];
  version: number | null;
}

export interface ClientOptions {
  timeoutMs?: number;
  initializeTimeoutMs?: number;
  // Called once per provider group, the first time a document of that group is bound.
  registerProviders?: (client: LspClient, group: ProviderGroup) => void;
}

export const markerOwner = (id: ServerId) => `vorla-lsp:${id}`;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : isObject(e) && typeof e.message === "string" ? e.message : String(e));

export class LspClient {
  readonly sessionId = "frontend-" + Math.random().toString(36).slice(2);
  private readonly servers: Record<ServerId, ServerState>;
  private readonly bindings = new Map<string, Binding>();
  private readonly binding = new Map<string, Promise<Binding | null>>();
  // Editor address to server address, and normalised server address back to editor address.
  private readonly forward = new Map<string, string>();
  private readonly reverse = new Map<string, string>();
  private readonly groups = new Set<ProviderGroup>();
  private readonly timeoutMs: number;
  private readonly initializeTimeoutMs: number;
  private attached = false;
  // The document the editor shows: the only one a server's own edit may change.
  private shown: Model | null = null;

  constructor(
    readonly m: Facility,
    private readonly options: ClientOptions = {},
  ) {
    this.timeoutMs = options.timeoutMs ?? REQUEST_TIMEOUT_MS;
    this.initializeTimeoutMs = options.initializeTimeoutMs ?? INITIALIZE_TIMEOUT_MS;
    const state = (id: ServerId): ServerState => ({
      adapter: ADAPTERS[id],
      ready: false,
      boot: null,
      bootGeneration: 0,
      caps: null,
      workspaceRoot: null,
      nextId: 1,
      waiters: new Map(),
      availability: null,
      unavailable: false,
      failures: 0,
      retryAt: 0,
      startedAt: 0,
      restarting: false,
    });
    this.servers = Object.fromEntries(SERVER_IDS.map((id) => [id, state(id)])) as Record<ServerId, ServerState>;
  }

  // Once per window: listen to the native side, follow the editor's documents, bind those there are.
  attach(): void {
    if (this.attached) return;
    this.attached = true;
    const b = bridge();
    b.listen("language_lsp_in", (p) => this.guard("language_lsp_in", () => this.onLspIn(p)));
    b.listen("language_status", (p) => this.guard("language_status", () => this.onStatus(p)));
    b.listen("language_error", (p) => this.guard("language_error", () => this.onError(p)));
    this.m.editor.onDidCreateModel((model) => this.rebind(model));
    this.m.editor.onDidChangeModelLanguage(({ model }) => this.rebind(model));
    for (const model of this.m.editor.getModels()) this.rebind(model);
  }

  // After the editor's document changed: bound if it was not, and in step with its server.
  syncDocument(model: Model): void {
    this.bind(model)
      .then((b) => b && this.sync(b))
      .catch((e) => console.error("[LSP] sync failed:", e));
  }

  // The editor now shows this document; the function returned says it no longer does.
  show(model: Model): () => void {
    this.shown = model;
    return () => {
      if (this.shown === model) this.shown = null;
    };
  }

  // The candidate restarts a server: its next use starts it at once.
  forgetFailures(id: ServerId): void {
    const s = this.servers[id];
    s.failures = 0;
    s.retryAt = 0;
  }

  // The binding of a document and its server, in step and ready for a request; null when the
  // document has no server.
  async prepare(model: Model): Promise<{ binding: Binding; caps: Json } | null> {
    const b = await this.bind(model);
    if (!b) return null;
    await this.sync(b);
    const s = this.servers[b.serverId];
    if (!s.ready || this.bindings.get(b.editorAddress) !== b) return null;
    return { binding: b, caps: s.caps ?? {} };
  }

  request(id: ServerId, method: string, params: unknown): Promise<unknown> {
    return this.sendRequest(this.servers[id], method, params);
  }

  editorAddressOf(uri: string): string {
    return this.reverse.get(normaliseUri(uri)) ?? uri;
  }

  bindingOf(address: string): Binding | undefined {
    return this.bindings.get(address);
  }

  isReady(id: ServerId): boolean {
    return this.servers[id].ready;
  }

  private guard(event: string, f: () => void | Promise<void>): void {
    const fail = (e: unknown) => console.error(`[LSP] listener handler failed: ${event}`, e);
    try {
      const r = f();
      if (r instanceof Promise) r.catch(fail);
    } catch (e) {
      fail(e);
    }
  }

  // ---- documents

  private rebind(model: Model): void {
    const existing = this.bindings.get(model.uri.toString());
    if (existing && existing.languageId !== model.getLanguageId()) this.unbind(existing);
    this.bind(model).catch((e) => console.error("[LSP] binding failed:", e));
  }

  private bind(model: Model): Promise<Binding | null> {
    const address = model.uri.toString();
    const existing = this.bindings.get(address);
    if (existing) {
      if (existing.model === model && existing.languageId === model.getLanguageId()) return Promise.resolve(existing);
      this.unbind(existing);
    }
    const inflight = this.binding.get(address);
    if (inflight) return inflight;
    const p = this.createBinding(model, address).finally(() => this.binding.delete(address));
    this.binding.set(address, p);
    return p;
  }

  private async createBinding(model: Model, address: string): Promise<Binding | null> {
    const languageId = model.getLanguageId();
    const serverId = serverFor(languageId, address);
    if (!serverId || !BOUND_LANGUAGES.includes(languageId)) return null;
    const s = this.servers[serverId];
    this.registerGroup(s.adapter.group);
    // Waiting after a failure: a later use binds it.
    if (this.blocked(s)) return null;
    this.emitStatus(serverId, s.ready ? "running" : "loading", s.adapter.serverName);
    const toolchain = toolchainFor(languageId, address);
    const docPath = documentPath(address, toolchain);
    let target: string;
    if (s.ready && s.workspaceRoot) target = serverAddress(s.workspaceRoot, docPath);
    else {
      try {
        target = (await languageStart({ id: serverId, toolchain_language: toolchain, document_path: docPath })).document_uri;
      } catch (e) {
        this.failed(s);
        throw e;
      }
    }
    if (model.isDisposed() || model.getLanguageId() !== languageId) return null;
    const b: Binding = {
      model,
      serverId,
      languageId,
      toolchain,
      docPath,
      editorAddress: address,
      serverAddress: target,
      opened: false,
      synced: -1,
      subscriptions: [],
    };
    this.bindings.set(address, b);
    this.mapAddresses(b);
    b.subscriptions.push(
      model.onDidChangeContent(() => this.sync(b).catch((e) => console.error("[LSP] document sync failed:", e))),
      model.onWillDispose(() => this.unbind(b)),
    );
    // A failed start is logged; the document stays bound and its next change tries again.
    await this.sync(b).catch((e) => console.error("[LSP] opening the document failed:", e));
    return b;
  }

  private unbind(b: Binding): void {
    if (this.bindings.get(b.editorAddress) !== b) return;
    const s = this.servers[b.serverId];
    if (b.opened)
      this.send(s, { jsonrpc: "2.0", method: "textDocument/didClose", params: { textDocument: { uri: b.serverAddress } } }).catch(
        () => undefined,
      );
    this.bindings.delete(b.editorAddress);
    this.unmapAddresses(b);
    for (const sub of b.subscriptions) sub.dispose();
    b.subscriptions = [];
    b.opened = false;
    b.synced = -1;
    this.m.editor.setModelMarkers(b.model, markerOwner(b.serverId), []);
  }

  private mapAddresses(b: Binding): void {
    this.forward.set(b.editorAddress, b.serverAddress);
    this.reverse.set(normaliseUri(b.serverAddress), b.editorAddress);
  }

  private unmapAddresses(b: Binding): void {
    this.forward.delete(b.editorAddress);
    const key = normaliseUri(b.serverAddress);
    if (this.reverse.get(key) === b.editorAddress) this.reverse.delete(key);
  }

  private async sync(b: Binding): Promise<void> {
    const s = this.servers[b.serverId];
    // A ready server gets the change within the editor's own event, ahead of other work it queues.
    if (!s.ready && !(await this.ensure(s, b.toolchain, b.docPath))) return;
    if (this.bindings.get(b.editorAddress) !== b || b.model.isDisposed()) return;
    if (s.workspaceRoot) {
      const computed = serverAddress(s.workspaceRoot, b.docPath);
      if (normaliseUri(computed) !== normaliseUri(b.serverAddress)) {
        this.unmapAddresses(b);
        b.serverAddress = computed;
        this.mapAddresses(b);
        b.opened = false;
        b.synced = -1;
      }
    }
    const version = b.model.getVersionId();
    try {
      if (!b.opened) {
        b.opened = true;
        b.synced = version;
        await this.notify(s, "textDocument/didOpen", {
          textDocument: { uri: b.editorAddress, languageId: b.languageId, version, text: b.model.getValue() },
        });
      } else if (version !== b.synced) {
        b.synced = version;
        await this.notify(s, "textDocument/didChange", {
          textDocument: { uri: b.editorAddress, version },
          contentChanges: [{ text: b.model.getValue() }],
        });
      }
    } catch (e) {
      // The server may hold an older text: the next change opens the document anew with all of it.
      b.opened = false;
      b.synced = -1;
      throw e;
    }
  }

  private registerGroup(group: ProviderGroup): void {
    if (this.groups.has(group)) return;
    this.groups.add(group);
    this.options.registerProviders?.(this, group);
  }

  // ---- servers

  private async ensure(s: ServerState, toolchain?: string, docPath?: string): Promise<boolean> {
    if (s.ready) return true;
    if (s.boot) return s.boot;
    if (this.blocked(s)) return false;
    if (s.adapter.id === "java") {
      if (!s.availability) {
        const asked = languageIsAvailable("java");
        s.availability = asked;
        asked.catch(() => {
          if (s.availability === asked) s.availability = null;
        });
      }
      if (!(await s.availability)) {
        s.unavailable = true;
        return false;
      }
      if (s.ready) return true;
      if (s.boot) return s.boot;
      if (this.blocked(s)) return false;
    }
    s.boot = this.boot(s, ++s.bootGeneration, toolchain, docPath);
    return s.boot;
  }

  // No start now: Java cannot run here, or the wait after a failure has not passed.
  private blocked(s: ServerState): boolean {
    return !s.ready && !s.boot && (s.unavailable || Date.now() < s.retryAt);
  }

  private failed(s: ServerState): void {
    s.failures = Math.min(s.failures + 1, 16);
    s.retryAt = Date.now() + Math.min(RETRY_FIRST_MS * 2 ** (s.failures - 1), RETRY_MAX_MS);
  }

  // A start that a native stop superseded (its generation moved on) returns false and leaves the
  // server's state to the start that follows.
  private async boot(s: ServerState, generation: number, toolchain?: string, docPath?: string): Promise<boolean> {
    const id = s.adapter.id;
    const request = { id, toolchain_language: toolchain ?? s.adapter.defaultToolchain, document_path: docPath ?? "" };
    const current = () => s.bootGeneration === generation;
    let started: Awaited<ReturnType<typeof languageStart>> | null = null;
    try {
      started = await languageStart(request);
      if (!current()) return false;
      s.workspaceRoot = started.workspace_root;
      let answer: unknown;
      try {
        answer = await this.sendRequest(s, "initialize", this.initializeParams(s), this.initializeTimeoutMs);
      } catch (e) {
        if (!current() || !ALREADY_INITIALIZED.test(messageOf(e))) throw e;
        started = await this.quietly(s, async () => {
          await languageStop({ id });
          return languageStart(request);
        });
        if (!current()) return false;
        s.workspaceRoot = started.workspace_root;
        answer = await this.sendRequest(s, "initialize", this.initializeParams(s), this.initializeTimeoutMs);
      }
      if (!current()) return false;
      s.caps = isObject(answer) && isObject(answer.capabilities) ? answer.capabilities : {};
      await Promise.all([
        this.notify(s, "initialized", {}),
        this.notify(s, "workspace/didChangeConfiguration", { settings: {} }),
      ]);
      if (!current()) return false;
      // The process may be a new one: it knows none of the documents yet.
      for (const b of this.bindings.values())
        if (b.serverId === id) {
          b.opened = false;
          b.synced = -1;
        }
      s.ready = true;
      s.boot = null;
      s.retryAt = 0;
      s.startedAt = Date.now();
      this.emitStatus(id, "running", started.status.server_name);
      return true;
    } catch (e) {
      if (!current()) return false;
      // A process that failed to initialise is not reused: the next start gets a fresh one.
      if (started) await this.quietly(s, () => languageStop({ id })).catch((x) => console.error("[LSP] stopping the server failed:", x));
      if (!current()) return false;
      s.boot = null;
      s.ready = false;
      s.caps = null;
      s.workspaceRoot = null;
      this.failed(s);
      this.emitStatus(id, "error", s.adapter.serverName);
      throw e;
    }
  }

  // Our own stop and start: the error status they bring is expected.
  private async quietly<T>(s: ServerState, f: () => Promise<T>): Promise<T> {
    s.restarting = true;
    try {
      return await f();
    } finally {
      s.restarting = false;
    }
  }

  private initializeParams(s: ServerState): Json {
    const rootUri = fileAddress(s.workspaceRoot ?? "");
    const params: Json = {
      processId: null,
      clientInfo: { ...CLIENT_INFO },
      rootUri,
      workspaceFolders: [{ uri: rootUri, name: s.adapter.workspaceName }],
      capabilities: CLIENT_CAPABILITIES,
    };
    if (s.adapter.initializationOptions !== undefined) params.initializationOptions = s.adapter.initializationOptions;
    return params;
  }

  private emitStatus(id: ServerId, state: "loading" | "running" | "error", serverName: string): void {
    try {
      bridge()
        .emit("language_status", { id, state, server_name: serverName })
        .catch((e) => console.error("[LSP] status not sent:", e));
    } catch (e) {
      console.error("[LSP] status not sent:", e);
    }
  }

  // ---- messages

  private send(s: ServerState, message: Json): Promise<void> {
    try {
      const rewritten = this.forward.size ? rewriteStrings(message, (t) => this.forward.get(t)) : message;
      return bridge().emit("language_lsp_out", { server_id: s.adapter.id, session_id: this.sessionId, message: rewritten });
    } catch (e) {
      return Promise.reject(e);
    }
  }

  private notify(s: ServerState, method: string, params: unknown): Promise<void> {
    return this.send(s, { jsonrpc: "2.0", method, params });
  }

  private sendRequest(s: ServerState, method: string, params: unknown, timeoutMs = this.timeoutMs): Promise<unknown> {
    const id = s.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        s.waiters.delete(id);
        reject(new Error(`LSP request timed out (${s.adapter.id} ${method}, ${timeoutMs}ms)`));
      }, timeoutMs);
      s.waiters.set(id, { method, timer, resolve, reject });
      this.send(s, { jsonrpc: "2.0", id, method, params }).catch((e) => {
        if (s.waiters.get(id)?.timer !== timer) return;
        s.waiters.delete(id);
        clearTimeout(timer);
        reject(e);
      });
    });
  }

  private toEditor(message: unknown): unknown {
    if (!this.reverse.size) return message;
    return rewriteStrings(message, (t) => (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(t) ? this.reverse.get(normaliseUri(t)) : undefined));
  }

  private onLspIn(payload: unknown): void {
    const p = languageLspInSchema.parse(payload);
    const raw = typeof p.message === "string" ? (JSON.parse(p.message) as unknown) : p.message;
    if (!isObject(raw)) return;
    const s = this.servers[p.server_id];
    const hasId = "id" in raw && raw.id !== undefined;
    const method = typeof raw.method === "string" ? raw.method : null;
    if (hasId && method === null) {
      if (typeof raw.id !== "number") return;
      const w = s.waiters.get(raw.id);
      if (!w) return;
      s.waiters.delete(raw.id);
      clearTimeout(w.timer);
      const message = this.toEditor(raw) as Json;
      if (isObject(message.error)) {
        const err = message.error;
        w.reject(new LspResponseError(typeof err.message === "string" ? err.message : "", err.code as number, err.data));
      } else w.resolve(message.result ?? null);
      return;
    }
    if (method === null) return;
    const message = this.toEditor(raw) as Json;
    if (hasId) this.answerServerRequest(s, raw.id, method, message.params);
    else this.onNotification(s, method, message.params);
  }

  private answerServerRequest(s: ServerState, id: unknown, method: string, params: unknown): void {
    let result: unknown = null;
    switch (method) {
      case "workspace/configuration": {
        const items = isObject(params) && Array.isArray(params.items) ? params.items : [];
        result = items.map((item) =>
          s.adapter.configuration(isObject(item) && typeof item.section === "string" ? item.section : "", s.workspaceRoot),
        );
        break;
      }
      case "workspace/workspaceFolders":
        result = s.workspaceRoot ? [{ uri: fileAddress(s.workspaceRoot), name: s.adapter.workspaceName }] : [];
        break;
      case "workspace/applyEdit":
        try {
          result = this.applyWorkspaceEdit(s, isObject(params) ? params.edit : undefined);
        } catch (e) {
          result = { applied: false, failureReason: messageOf(e) };
        }
        break;
    }
    this.send(s, { jsonrpc: "2.0", id, result }).catch((e) => console.error("[LSP] answer not sent:", e));
  }

  // Text edits of a workspace edit by editor document (both forms; file operations are skipped),
  // with the document version they were computed for when the server gave one.
  textEditsOf(edit: unknown): DocumentEdits[] {
    const out: DocumentEdits[] = [];
    if (!isObject(edit)) return out;
    if (isObject(edit.changes))
      for (const [uri, edits] of Object.entries(edit.changes))
        if (Array.isArray(edits)) out.push({ address: this.editorAddressOf(uri), edits, version: null });
    if (Array.isArray(edit.documentChanges))
      for (const change of edit.documentChanges)
        if (isObject(change) && isObject(change.textDocument) && typeof change.textDocument.uri === "string" && Array.isArray(change.edits))
          out.push({
            address: this.editorAddressOf(change.textDocument.uri),
            edits: change.edits,
            version: typeof change.textDocument.version === "number" ? change.textDocument.version : null,
          });
    return out;
  }

  // Only the shown document of this server is edited: the other problems' documents are open on
  // the same server, and the candidate neither sees nor submits an edit made to them here.
  private applyWorkspaceEdit(s: ServerState, edit: unknown): { applied: boolean; failureReason?: string } {
    const model = this.shown;
    const b = model && !model.isDisposed() ? this.bindings.get(model.uri.toString()) : undefined;
    let applied = 0;
    if (model && b && b.model === model && b.serverId === s.adapter.id) {
      const version = model.getVersionId();
      for (const change of this.textEditsOf(edit)) {
        // An edit for an older text would land in the wrong places.
        if (change.address !== b.editorAddress || (change.version !== null && change.version !== version)) continue;
        const operations = textEdits(change.edits);
        if (!operations.length) continue;
        model.pushEditOperations([], operations, () => null);
        applied += operations.length;
      }
    }
    return applied > 0 ? { applied: true } : { applied: false, failureReason: "No applicable edits" };
  }

  private onNotification(s: ServerState, method: string, params: unknown): void {
    switch (method) {
      case "textDocument/publishDiagnostics":
        this.showDiagnostics(s, params);
        return;
      case "window/logMessage":
      case "window/showMessage":
      case "$/progress":
      case "telemetry/event":
        return;
      default:
        console.debug("[LSP:notify]", s.adapter.id, method, params);
    }
  }

  private showDiagnostics(s: ServerState, params: unknown): void {
    if (!isObject(params) || typeof params.uri !== "string") return;
    const b = this.bindings.get(params.uri);
    if (!b || b.serverId !== s.adapter.id) return;
    const list = Array.isArray(params.diagnostics) ? params.diagnostics : [];
    const markers = list.flatMap((d) => {
      const marker = isObject(d) ? this.toMarker(d) : null;
      return marker ? [marker] : [];
    });
    this.m.editor.setModelMarkers(b.model, markerOwner(s.adapter.id), markers);
  }

  private toMarker(d: Json): Monaco.editor.IMarkerData | null {
    const range = toEditorRange(d.range);
    if (!range) return null;
    const { MarkerSeverity, MarkerTag } = this.m;
    const severity =
      d.severity === 1
        ? MarkerSeverity.Error
        : d.severity === 2
          ? MarkerSeverity.Warning
          : d.severity === 4
            ? MarkerSeverity.Hint
            : MarkerSeverity.Info;
    const tags = Array.isArray(d.tags)
      ? d.tags.flatMap((t) => (t === 1 ? [MarkerTag.Unnecessary] : t === 2 ? [MarkerTag.Deprecated] : []))
      : [];
    const marker: Monaco.editor.IMarkerData = {
      ...range,
      message: typeof d.message === "string" ? d.message : "",
      severity,
      tags,
    };
    if (d.code !== undefined && d.code !== null) marker.code = String(d.code);
    if (typeof d.source === "string") marker.source = d.source;
    return marker;
  }

  // ---- native status and errors

  private onStatus(payload: unknown): void {
    const status = languageStatusSchema.parse(payload);
    if (status.state !== "error") return;
    const s = this.servers[status.id];
    const stopped = () => new Error(`LSP server ${status.id} stopped before response`);
    const failWaiters = () => {
      const waiters = [...s.waiters.values()];
      s.waiters.clear();
      for (const w of waiters) {
        clearTimeout(w.timer);
        w.reject(stopped());
      }
    };
    if (s.restarting) {
      failWaiters();
      return;
    }
    const documents = [...this.bindings.values()].filter((b) => b.serverId === status.id);
    // Our own announcement comes back here too: only a change is announced, so it settles.
    const changed =
      s.ready || s.boot !== null || s.caps !== null || s.workspaceRoot !== null || s.waiters.size > 0 || documents.some((b) => b.opened);
    const ranLong = s.ready && Date.now() - s.startedAt >= RETRY_STABLE_MS;
    s.ready = false;
    if (s.boot) {
      // The start in progress is superseded; the next use starts anew.
      s.boot = null;
      s.bootGeneration += 1;
    }
    s.caps = null;
    s.workspaceRoot = null;
    failWaiters();
    for (const b of documents) {
      b.opened = false;
      b.synced = -1;
    }
    if (changed) {
      // A server that crashes soon after each start is not restarted at every keystroke.
      if (ranLong) s.failures = 0;
      this.failed(s);
      this.emitStatus(status.id, "error", status.server_name);
    }
  }

  private onError(payload: unknown): void {
    const e = languageErrorSchema.parse(payload);
    console.debug("[LSP:error]", e.kind, e.server_id, e.message);
  }
}
