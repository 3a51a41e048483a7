import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge";
import { LspClient, type Model } from "./client";
import { FakeBridge, FakeFacility, nativeDocumentUri, standardServer, type FakeModel, type FakeServer } from "./fakes";
import { COMPLETION_KEY, registerProviders } from "./providers";

type Json = Record<string, unknown>;

let fake: FakeBridge;
let editor: FakeFacility;
let client: LspClient;

const CPP = "contest://problem/p1/c%2B%2B/main.cpp";
const CPP_URI = "file:///data/language/cpp/contest/problem/p1/cpp/main.cpp";

beforeEach(() => {
  fake = new FakeBridge();
  setBridge(fake.bridge);
  editor = new FakeFacility();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function start(timeoutMs?: number) {
  client = new LspClient(editor.facility, { registerProviders, timeoutMs });
  client.attach();
}

// Lets the client's promise chains and the fake's deliveries run out.
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise<void>((r) => setTimeout(r, 0));
};
const settleFake = async () => {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
};

async function openCpp(text = "int main() {}\n", server?: FakeServer): Promise<{ model: FakeModel; server: FakeServer }> {
  const s = server ?? fake.server("cpp");
  start();
  const model = editor.createModel(CPP, "cpp", text);
  await settle();
  return { model, server: s };
}

const messagesOf = (s: FakeServer, method: string) => s.received.filter((m) => m.method === method);

describe("the flow of a document", () => {
  it("starts, initialises, opens, changes and closes a C++ document", async () => {
    const { model, server } = await openCpp();
    expect(fake.calls("language_start")).toEqual([
      { request: { id: "cpp", toolchain_language: "cpp", document_path: "contest/problem/p1/cpp/main.cpp" } },
      { request: { id: "cpp", toolchain_language: "cpp", document_path: "contest/problem/p1/cpp/main.cpp" } },
    ]);
    expect(fake.calls("language_is_available")).toEqual([]);
    expect(server.methods()).toEqual(["initialize", "initialized", "workspace/didChangeConfiguration", "textDocument/didOpen"]);
    const init = server.received[0];
    expect(init).toMatchObject({ jsonrpc: "2.0", id: 1 });
    expect(init.params).toEqual({
      processId: null,
      clientInfo: { name: "vorla-contest-client", version: "0.1.0" },
      rootUri: "file:///data/language/cpp",
      workspaceFolders: [{ uri: "file:///data/language/cpp", name: "vorla-lsp" }],
      capabilities: expect.objectContaining({ workspace: { workspaceFolders: true, configuration: true, applyEdit: true } }),
    });
    expect(server.received[1].params).toEqual({});
    expect(server.received[2].params).toEqual({ settings: {} });
    expect(server.received[3].params).toEqual({ textDocument: { uri: CPP_URI, languageId: "cpp", version: 1, text: "int main() {}\n" } });
    expect(fake.statuses()).toEqual([
      { id: "cpp", state: "loading", server_name: "clangd" },
      { id: "cpp", state: "running", server_name: "clangd" },
    ]);
    const out = fake.emitted.find((e) => e.event === "language_lsp_out")!.payload as Json;
    expect(out.session_id).toMatch(/^frontend-[0-9a-z]+$/);

    model.setValue("int main() { return 1; }\n");
    await settle();
    // Each edit goes out at once with its version.
    model.setValue("int main() { return 2; }\n");
    model.setValue("int main() { return 3; }\n");
    await settle();
    expect(messagesOf(server, "textDocument/didChange").map((m) => m.params)).toEqual([
      { textDocument: { uri: CPP_URI, version: 2 }, contentChanges: [{ text: "int main() { return 1; }\n" }] },
      { textDocument: { uri: CPP_URI, version: 3 }, contentChanges: [{ text: "int main() { return 2; }\n" }] },
      { textDocument: { uri: CPP_URI, version: 4 }, contentChanges: [{ text: "int main() { return 3; }\n" }] },
    ]);

    server.send({
      jsonrpc: "2.0",
      method: "textDocument/publishDiagnostics",
      params: { uri: CPP_URI, diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 3 } }, severity: 1, message: "x" }] },
    });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toHaveLength(1);
    model.dispose();
    await settle();
    expect(server.last("textDocument/didClose")?.params).toEqual({ textDocument: { uri: CPP_URI } });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toEqual([]);
  });

  it("shares one start between documents and opens each once", async () => {
    const server = fake.server("python");
    start();
    const a = editor.createModel("contest://problem/p1/python3/main.py", "python", "a");
    const b = editor.createModel("contest://problem/p2/python3/main.py", "python", "b");
    client.syncDocument(a as unknown as Model);
    await settle();
    expect(messagesOf(server, "initialize")).toHaveLength(1);
    expect(messagesOf(server, "textDocument/didOpen").map((m) => (m.params as Json).textDocument)).toEqual([
      expect.objectContaining({ uri: "file:///data/language/python/contest/problem/p1/python/main.py", text: "a" }),
      expect.objectContaining({ uri: "file:///data/language/python/contest/problem/p2/python/main.py", text: "b" }),
    ]);
    expect(b.version).toBe(1);
  });

  it("a PyPy document starts the pypy server with its own toolchain and Python version", async () => {
    const server = fake.server("pypy", (m, s) => {
      if (m.method === "initialize") {
        s.answer(m, { capabilities: {} });
        s.send({ jsonrpc: "2.0", id: 7, method: "workspace/configuration", params: { items: [{ section: "python.analysis" }, { section: "python" }, {}] } });
        s.send({ jsonrpc: "2.0", id: 8, method: "workspace/workspaceFolders" });
        s.send({ jsonrpc: "2.0", id: 9, method: "client/registerCapability", params: { registrations: [] } });
      }
    });
    start();
    editor.createModel("contest://problem/p1/pypy3/main.py", "python", "print(1)");
    await settle();
    expect(fake.calls("language_start")[0]).toEqual({
      request: { id: "pypy", toolchain_language: "pypy", document_path: "contest/problem/p1/pypy/main.py" },
    });
    expect(server.received[0].params).toMatchObject({ initializationOptions: {}, workspaceFolders: [{ name: "vorla-lsp-pypy3" }] });
    const answers = Object.fromEntries(server.received.filter((m) => m.method === undefined).map((m) => [m.id, m.result]));
    expect(answers[7]).toEqual([
      expect.objectContaining({ pythonVersion: "3.10", diagnosticMode: "openFilesOnly" }),
      { venvPath: "/data/language/pypy", venv: ".venv" },
      null,
    ]);
    expect(answers[8]).toEqual([{ uri: "file:///data/language/pypy", name: "vorla-lsp-pypy3" }]);
    expect(answers[9]).toBeNull();
  });

  it("a Java main.java is Main.java, availability is asked once, and an unavailable server is left alone", async () => {
    const server = fake.server("java");
    fake.commands.language_is_available = () => false;
    start();
    const model = editor.createModel("contest://problem/p1/java/main.java", "java", "class Main {}");
    await settle();
    expect(fake.calls("language_start")).toEqual([
      { request: { id: "java", toolchain_language: "java", document_path: "contest/problem/p1/java/Main.java" } },
    ]);
    model.setValue("class Main { }");
    await settle();
    expect(fake.calls("language_is_available")).toEqual([{ id: "java" }]);
    expect(server.received).toEqual([]);
  });

  it("a Java document whose start fails stays unbound, and each later attempt starts again", async () => {
    fake.commands.language_start = () => {
      throw { message: "MODULE_ERROR", args: ["no java"] };
    };
    start();
    const model = editor.createModel("contest://problem/p1/java/main.java", "java", "class Main {}");
    await settle();
    const hover = editor.provider("HoverProvider", "java") as { provideHover: Function };
    expect(await hover.provideHover(model, { lineNumber: 1, column: 1 }, { isCancellationRequested: false })).toBeUndefined();
    client.syncDocument(model as unknown as Model);
    await settle();
    expect(fake.calls("language_start")).toHaveLength(3);
    expect(fake.calls("language_is_available")).toEqual([]);
  });

  it("a server that says it is already initialised is stopped, started and initialised once more", async () => {
    let inits = 0;
    const server = fake.server("cpp", (m, s) => {
      if (m.method !== "initialize") return;
      if (++inits === 1) s.send({ jsonrpc: "2.0", id: m.id, error: { code: -32600, message: "SERVER ALREADY INITIALIZED" } });
      else s.answer(m, { capabilities: { hoverProvider: true } });
    });
    await openCpp("x", server);
    expect(fake.invoked.map((c) => c.cmd)).toEqual(["language_start", "language_start", "language_stop", "language_start"]);
    expect(server.methods()).toEqual([
      "initialize",
      "initialize",
      "initialized",
      "workspace/didChangeConfiguration",
      "textDocument/didOpen",
    ]);
    expect(client.isReady("cpp")).toBe(true);
    expect(fake.statuses().at(-1)).toEqual({ id: "cpp", state: "running", server_name: "clangd" });
  });

  it("another initialize error fails the start, reports the error and tries again on the next change", async () => {
    let inits = 0;
    const server = fake.server("cpp", (m, s) => {
      if (m.method !== "initialize") return;
      if (++inits === 1) s.send({ jsonrpc: "2.0", id: m.id, error: { code: -32603, message: "broken" } });
      else s.answer(m, { capabilities: {} });
    });
    const { model } = await openCpp("x", server);
    expect(client.isReady("cpp")).toBe(false);
    expect(fake.statuses()).toContainEqual({ id: "cpp", state: "error", server_name: "clangd" });
    expect(fake.calls("language_stop")).toEqual([]);
    model.setValue("y");
    await settle();
    expect(server.methods()).toEqual(["initialize", "initialize", "initialized", "workspace/didChangeConfiguration", "textDocument/didOpen"]);
    expect(messagesOf(server, "textDocument/didOpen")[0].params).toMatchObject({ textDocument: { version: 2, text: "y" } });
  });
});

describe("requests", () => {
  it("time out after 15 seconds with the exact text, without blocking later requests", async () => {
    vi.useFakeTimers();
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities: { hoverProvider: true } });
      if (m.method === "textDocument/hover" && (m.params as Json as { position: { line: number } }).position.line === 1)
        s.answer(m, { contents: "later" });
    });
    start();
    editor.createModel(CPP, "cpp", "a\nb");
    await settleFake();
    const first = client.request("cpp", "textDocument/completion", {}).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(14_999);
    const second = await client.request("cpp", "textDocument/hover", { position: { line: 1 } });
    expect(second).toEqual({ contents: "later" });
    await vi.advanceTimersByTimeAsync(1);
    expect(await first).toBe("LSP request timed out (cpp textDocument/completion, 15000ms)");
    expect(messagesOf(server, "textDocument/completion")[0].id).toBe(2);
    expect(messagesOf(server, "textDocument/hover")[0].id).toBe(3);
  });

  it("answers may come in any order; an error answer fails its request with the server's error", async () => {
    const held: Json[] = [];
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities: {} });
      else if (m.id !== undefined) held.push(m);
    });
    await openCpp("", server);
    const a = client.request("cpp", "a", {});
    const b = client.request("cpp", "b", {}).catch((e: Error & { code: number }) => [e.message, e.code]);
    await settle();
    server.send({ jsonrpc: "2.0", id: held[1].id, error: { code: -32801, message: "modified" } });
    server.answer(held[0], 42);
    expect(await a).toBe(42);
    expect(await b).toEqual(["modified", -32801]);
  });
});

describe("workspace/applyEdit", () => {
  async function apply(edit: Json) {
    const { model, server } = await openCpp("int a = 1;\nint b = 2;\n");
    server.send({ jsonrpc: "2.0", id: 50, method: "workspace/applyEdit", params: { edit } });
    await settle();
    return { model, answer: server.received.find((m) => m.id === 50 && m.method === undefined)?.result };
  }
  const edit = (line: number, from: number, to: number, newText: string) => ({
    range: { start: { line, character: from }, end: { line, character: to } },
    newText,
  });

  it("applies the changes form, with the server's own spelling of the address", async () => {
    const { model, answer } = await apply({ changes: { [CPP_URI.replace("/cpp/main", "/%63pp/main")]: [edit(0, 4, 5, "x"), edit(1, 4, 5, "y")] } });
    expect(model.text).toBe("int x = 1;\nint y = 2;\n");
    expect(answer).toEqual({ applied: true });
  });

  it("applies the documentChanges form", async () => {
    const { model, answer } = await apply({
      documentChanges: [{ textDocument: { uri: CPP_URI, version: 1 }, edits: [edit(1, 8, 9, "3")] }, { kind: "create", uri: "file:///x" }],
    });
    expect(model.text).toBe("int a = 1;\nint b = 3;\n");
    expect(answer).toEqual({ applied: true });
  });

  it("refuses an edit of a file that is not open", async () => {
    const { model, answer } = await apply({ changes: { "file:///data/language/cpp/other.cpp": [edit(0, 0, 1, "z")] } });
    expect(model.text).toBe("int a = 1;\nint b = 2;\n");
    expect(answer).toEqual({ applied: false, failureReason: "No applicable edits" });
  });
});

describe("diagnostics", () => {
  it("become markers with the severities, tags, codes and valid ranges", async () => {
    const { model, server } = await openCpp();
    const range = { start: { line: 2, character: 4 }, end: { line: 2, character: 9 } };
    server.send({
      jsonrpc: "2.0",
      method: "textDocument/publishDiagnostics",
      params: {
        // clangd spells the address its own way.
        uri: "file:///data/language/cpp/contest/problem/p1/cpp/main%2Ecpp",
        version: 1,
        diagnostics: [
          { range, severity: 1, code: "undeclared_var_use", source: "clang", message: "use of undeclared identifier" },
          { range, severity: 2, code: 12, message: "w", tags: [1, 2, 3] },
          { range, severity: 3, message: "i" },
          { range, severity: 4, message: "h" },
          { range, severity: 9 },
          { range: { start: { line: 0 }, end: { line: 0, character: 1 } }, severity: 1, message: "dropped" },
        ],
      },
    });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toEqual([
      { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 10, severity: 8, tags: [], code: "undeclared_var_use", source: "clang", message: "use of undeclared identifier" },
      { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 10, severity: 4, tags: [1, 2], code: "12", message: "w" },
      { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 10, severity: 2, tags: [], message: "i" },
      { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 10, severity: 1, tags: [], message: "h" },
      { startLineNumber: 3, startColumn: 5, endLineNumber: 3, endColumn: 10, severity: 2, tags: [], message: "" },
    ]);
    // Another server's diagnostics for this address, and an unknown address, change nothing.
    server.send({ jsonrpc: "2.0", method: "textDocument/publishDiagnostics", params: { uri: "file:///elsewhere.cpp", diagnostics: [] } });
    fake.server("python").send({ jsonrpc: "2.0", method: "textDocument/publishDiagnostics", params: { uri: CPP_URI, diagnostics: [] } });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toHaveLength(5);
    server.send({ jsonrpc: "2.0", method: "textDocument/publishDiagnostics", params: { uri: CPP_URI, diagnostics: [] } });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toEqual([]);
  });

  it("map addresses with spaces, '#' and non-ASCII names both ways", async () => {
    const server = fake.server("cpp");
    start();
    const address = "contest://problem/a%20b%23%EB%AC%B8/c%2B%2B/main.cpp";
    const model = editor.createModel(address, "cpp", "x");
    await settle();
    const path = "contest/problem/a%20b%23%EB%AC%B8/cpp/main.cpp";
    expect(fake.calls("language_start")[0]).toEqual({ request: { id: "cpp", toolchain_language: "cpp", document_path: path } });
    const uri = nativeDocumentUri("/data/language/cpp", path);
    expect(uri).toBe("file:///data/language/cpp/contest/problem/a%2520b%2523%25EB%25AC%25B8/cpp/main.cpp");
    expect(messagesOf(server, "textDocument/didOpen")[0].params).toMatchObject({ textDocument: { uri } });
    // Any text equal to the editor address goes out as the server address.
    client.request("cpp", "x/custom", { nested: [{ target: address }] }).catch(() => undefined);
    expect(server.last("x/custom")?.params).toEqual({ nested: [{ target: uri }] });
    // Back in: another spelling of the same address is the editor's; the escapes are names on disk.
    server.send({
      jsonrpc: "2.0",
      method: "textDocument/publishDiagnostics",
      params: { uri: uri.replace("main.cpp", "main%2ecpp"), diagnostics: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 1 } }, message: "m" }] },
    });
    expect(editor.markersOf(model, "vorla-lsp:cpp")).toHaveLength(1);
  });
});

describe("a native error status", () => {
  it("fails waiting requests, and the next change starts the server and opens the document again", async () => {
    const { model, server } = await openCpp();
    const pending = client.request("cpp", "textDocument/hover", {}).catch((e: Error) => e.message);
    fake.deliver("language_status", { id: "cpp", state: "error", server_name: "clangd" });
    expect(await pending).toBe("LSP server cpp stopped before response");
    expect(client.isReady("cpp")).toBe(false);
    await settle();
    // Announced again once; its own echo settles.
    expect(fake.statuses().filter((s) => (s as Json).state === "error")).toHaveLength(1);

    model.setValue("int main() { return 0; }\n");
    await settle();
    expect(server.methods().filter((m) => m === "initialize" || m === "textDocument/didOpen")).toEqual([
      "initialize",
      "textDocument/didOpen",
      "initialize",
      "textDocument/didOpen",
    ]);
    expect(server.last("textDocument/didOpen")?.params).toMatchObject({ textDocument: { uri: CPP_URI, version: 2 } });
    expect(messagesOf(server, "textDocument/didChange")).toEqual([]);
  });

  it("a language error is only logged", async () => {
    start();
    fake.deliver("language_error", { server_id: "cpp", kind: "stderr", message: "I[12:00] hello" });
    fake.deliver("language_lsp_in", { server_id: "nope", message: {} });
    expect(console.debug).toHaveBeenCalledWith("[LSP:error]", "stderr", "cpp", "I[12:00] hello");
    expect(console.error).toHaveBeenCalledWith("[LSP] listener handler failed: language_lsp_in", expect.anything());
  });
});

describe("providers", () => {
  const at = { lineNumber: 1, column: 5 };
  const live = { isCancellationRequested: false };

  async function cppWith(capabilities: Json, answers: Record<string, unknown>) {
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities });
      else if (typeof m.method === "string" && m.method in answers) s.answer(m, answers[m.method]);
    });
    return openCpp("std::vector<int> v; v.pu\n", server);
  }

  it("completion converts items, positions and ranges, and resolve merges the server's answer", async () => {
    const item = {
      label: "push_back",
      labelDetails: { detail: "(const T &)", description: "void" },
      kind: 2,
      insertTextFormat: 2,
      textEdit: {
        newText: "push_back(${1:value})",
        insert: { start: { line: 0, character: 22 }, end: { line: 0, character: 24 } },
        replace: { start: { line: 0, character: 22 }, end: { line: 0, character: 24 } },
      },
      commitCharacters: ["(", "ab"],
      tags: [1],
      sortText: "0",
      documentation: { kind: "markdown", value: "**adds**" },
    };
    const { model, server } = await cppWith(
      { completionProvider: { resolveProvider: true, triggerCharacters: ["."] } },
      {
        "textDocument/completion": { isIncomplete: true, items: [item, { label: "size", kind: 99 }] },
        "completionItem/resolve": { ...item, detail: "void push_back(const int &)" },
      },
    );
    const provider = editor.provider("CompletionItemProvider", "c") as { triggerCharacters: string[]; provideCompletionItems: Function; resolveCompletionItem: Function };
    expect(provider.triggerCharacters).toEqual([".", ">", ":", "#", '"', "/", "<"]);
    const list = await provider.provideCompletionItems(model, { lineNumber: 1, column: 25 }, { triggerKind: 1, triggerCharacter: "." }, live);
    expect(server.last("textDocument/completion")?.params).toEqual({
      textDocument: { uri: CPP_URI },
      position: { line: 0, character: 24 },
      context: { triggerKind: 2, triggerCharacter: "." },
    });
    expect(list.incomplete).toBe(true);
    const [push, size] = list.suggestions;
    expect(push).toMatchObject({
      label: { label: "push_back", detail: "(const T &)", description: "void" },
      kind: 0,
      insertText: "push_back(${1:value})",
      insertTextRules: 4,
      range: {
        insert: { startLineNumber: 1, startColumn: 23, endLineNumber: 1, endColumn: 25 },
        replace: { startLineNumber: 1, startColumn: 23, endLineNumber: 1, endColumn: 25 },
      },
      commitCharacters: ["("],
      tags: [1],
      documentation: { value: "**adds**" },
    });
    expect(push[COMPLETION_KEY]).toEqual({ serverId: "cpp", item });
    expect(size).toMatchObject({ label: "size", kind: 18, insertText: "size", range: { startLineNumber: 1, startColumn: 23, endColumn: 25 } });
    const resolved = await provider.resolveCompletionItem(push, live);
    expect(server.last("completionItem/resolve")?.params).toEqual(item);
    expect(resolved.detail).toBe("void push_back(const int &)");
  });

  it("hover, definition, rename, symbols, folding and highlights in the editor's terms", async () => {
    const r = (l: number, a: number, b: number) => ({ start: { line: l, character: a }, end: { line: l, character: b } });
    const { model, server } = await cppWith(
      {
        hoverProvider: true,
        definitionProvider: true,
        renameProvider: { prepareProvider: true },
        documentSymbolProvider: true,
        foldingRangeProvider: true,
        documentHighlightProvider: true,
      },
      {
        "textDocument/hover": { contents: [{ language: "cpp", value: "int v" }, "text"], range: r(0, 17, 18) },
        "textDocument/definition": [{ targetUri: CPP_URI, targetRange: r(0, 0, 20), targetSelectionRange: r(0, 17, 18) }, { uri: "file:///usr/include/vector", range: r(9, 0, 1) }],
        "textDocument/prepareRename": null,
        "textDocument/documentSymbol": [{ name: "v", kind: 13, range: r(0, 0, 19), selectionRange: r(0, 17, 18), children: [{ name: "c", range: r(0, 1, 2), selectionRange: r(0, 1, 2) }] }],
        "textDocument/foldingRange": [{ startLine: 0, endLine: 4 }],
        "textDocument/documentHighlight": [{ range: r(0, 17, 18), kind: 3 }, { range: r(0, 20, 21) }],
      },
    );
    const hover = await (editor.provider("HoverProvider", "cpp").provideHover as Function)(model, at, live);
    expect(hover).toEqual({ contents: [{ value: "```cpp\nint v\n```" }, { value: "text" }], range: { startLineNumber: 1, startColumn: 18, endLineNumber: 1, endColumn: 19 } });
    const defs = await (editor.provider("DefinitionProvider", "cpp").provideDefinition as Function)(model, at, live);
    expect(defs.map((d: { uri: { toString(): string } }) => d.uri.toString())).toEqual([CPP, "file:///usr/include/vector"]);
    expect(defs[0].targetSelectionRange).toEqual({ startLineNumber: 1, startColumn: 18, endLineNumber: 1, endColumn: 19 });
    const rename = await (editor.provider("RenameProvider", "cpp").resolveRenameLocation as Function)(model, at, live);
    expect(rename.rejectReason).toBe("Rename is not valid at this position.");
    const symbols = await (editor.provider("DocumentSymbolProvider", "cpp").provideDocumentSymbols as Function)(model, live);
    expect(symbols[0]).toMatchObject({ name: "v", kind: 12, children: [{ name: "c", kind: 12 }] });
    const folds = await (editor.provider("FoldingRangeProvider", "cpp").provideFoldingRanges as Function)(model, {}, live);
    expect(folds).toEqual([{ start: 1, end: 5 }]);
    const lights = await (editor.provider("DocumentHighlightProvider", "cpp").provideDocumentHighlights as Function)(model, at, live);
    expect(lights.map((h: { kind: number }) => h.kind)).toEqual([2, 0]);
    // Features the server does not offer are not asked.
    expect(await (editor.provider("ReferenceProvider", "cpp").provideReferences as Function)(model, at, { includeDeclaration: true }, live)).toBeUndefined();
    expect(server.last("textDocument/references")).toBeUndefined();
  });

  it("rename sends the new name and maps the workspace edit back; a cancelled request answers nothing", async () => {
    const edit = { range: { start: { line: 0, character: 17 }, end: { line: 0, character: 18 } }, newText: "w" };
    const { model } = await cppWith({ renameProvider: true, hoverProvider: true }, {
      "textDocument/rename": { changes: { [CPP_URI]: [edit] } },
      "textDocument/hover": { contents: "x" },
    });
    const rename = editor.provider("RenameProvider", "cpp") as { resolveRenameLocation: Function; provideRenameEdits: Function };
    expect(await rename.resolveRenameLocation(model, { lineNumber: 1, column: 18 }, live)).toEqual({
      range: { startLineNumber: 1, startColumn: 18, endLineNumber: 1, endColumn: 19 },
      text: "v",
    });
    const result = await rename.provideRenameEdits(model, { lineNumber: 1, column: 18 }, "w", live);
    expect(result.edits).toEqual([
      { resource: expect.objectContaining({}), textEdit: { range: { startLineNumber: 1, startColumn: 18, endLineNumber: 1, endColumn: 19 }, text: "w" }, versionId: undefined },
    ]);
    expect(result.edits[0].resource.toString()).toBe(CPP);
    expect(await (editor.provider("HoverProvider", "cpp").provideHover as Function)(model, at, { isCancellationRequested: true })).toBeUndefined();
  });
});

describe("the python group", () => {
  it("registers its providers once, for python only, with '.' as its completion trigger", async () => {
    fake.server("python", standardServer());
    start();
    editor.createModel("contest://problem/p1/python3/main.py", "python", "");
    editor.createModel("contest://problem/p1/pypy3/main.py", "python", "");
    await settle();
    const completion = editor.providers.filter((p) => p.kind === "CompletionItemProvider");
    expect(completion.map((p) => p.language)).toEqual(["python"]);
    expect(completion[0].provider.triggerCharacters).toEqual(["."]);
    expect((editor.provider("SignatureHelpProvider", "python") as Json).signatureHelpTriggerCharacters).toEqual(["(", ","]);
  });
});
