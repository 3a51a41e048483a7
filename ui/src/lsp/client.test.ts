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
  // The clock stands still unless a test moves it (the waits after a failure).
  vi.useFakeTimers({ toFake: ["Date"] });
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
const later = (ms: number) => vi.setSystemTime(Date.now() + ms);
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

  it("a Java document whose start fails stays unbound, and each later attempt after the wait starts again", async () => {
    fake.commands.language_start = () => {
      throw { message: "MODULE_ERROR", args: ["no java"] };
    };
    start();
    const model = editor.createModel("contest://problem/p1/java/main.java", "java", "class Main {}");
    await settle();
    const hover = editor.provider("HoverProvider", "java") as { provideHover: Function };
    const attempt = async () => {
      expect(await hover.provideHover(model, { lineNumber: 1, column: 1 }, { isCancellationRequested: false })).toBeUndefined();
      client.syncDocument(model as unknown as Model);
      await settle();
    };
    await attempt();
    expect(fake.calls("language_start")).toHaveLength(1);
    later(2_000);
    await attempt();
    expect(fake.calls("language_start")).toHaveLength(2);
    later(4_000);
    await attempt();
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
    // The process is not reused: the next start gets a fresh one.
    expect(fake.calls("language_stop")).toEqual([{ request: { id: "cpp" } }]);
    later(2_000);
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
  async function apply(edit: Json, before?: (model: FakeModel) => void) {
    const { model, server } = await openCpp("int a = 1;\nint b = 2;\n");
    client.show(model as unknown as Model);
    before?.(model);
    await settle();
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

  it("refuses edits made for an older version of the document", async () => {
    const { model, answer } = await apply(
      { documentChanges: [{ textDocument: { uri: CPP_URI, version: 1 }, edits: [edit(1, 8, 9, "3")] }] },
      (m) => m.setValue("int a = 1;\nint bb = 2;\n"),
    );
    expect(model.text).toBe("int a = 1;\nint bb = 2;\n");
    expect(answer).toEqual({ applied: false, failureReason: "No applicable edits" });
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

    // Within the wait after a crash nothing starts; the first change after it does.
    model.setValue("int main() { return 9; }\n");
    await settle();
    expect(messagesOf(server, "initialize")).toHaveLength(1);
    later(2_000);
    model.setValue("int main() { return 0; }\n");
    await settle();
    expect(server.methods().filter((m) => m === "initialize" || m === "textDocument/didOpen")).toEqual([
      "initialize",
      "textDocument/didOpen",
      "initialize",
      "textDocument/didOpen",
    ]);
    expect(server.last("textDocument/didOpen")?.params).toMatchObject({ textDocument: { uri: CPP_URI, version: 3, text: "int main() { return 0; }\n" } });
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


const range = (line: number, from: number, to: number) => ({ start: { line, character: from }, end: { line, character: to } });
const live = { isCancellationRequested: false };

describe("other problems' documents on the same server", () => {
  const A = CPP;
  const A_URI = CPP_URI;
  const B = "contest://problem/p2/c%2B%2B/main.cpp";
  const B_URI = "file:///data/language/cpp/contest/problem/p2/cpp/main.cpp";
  const both = (newText: string) => ({ [A_URI]: [{ range: range(0, 4, 6), newText }], [B_URI]: [{ range: range(0, 4, 6), newText }] });

  it("a rename, navigation and a server's edit change or show only the candidate's own document", async () => {
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities: { renameProvider: true, referencesProvider: true, definitionProvider: true } });
      // The server renames across every open file, as clangd does for a global.
      if (m.method === "textDocument/rename") s.answer(m, { changes: both(String((m.params as Json).newName)) });
      if (m.method === "textDocument/references") s.answer(m, [{ uri: A_URI, range: range(0, 4, 6) }, { uri: B_URI, range: range(0, 4, 6) }]);
      if (m.method === "textDocument/definition")
        s.answer(m, [
          { targetUri: A_URI, targetRange: range(0, 0, 9) },
          { targetUri: B_URI, targetRange: range(0, 0, 9) },
        ]);
    });
    start();
    const a = editor.createModel(A, "cpp", "int dp[9];\n");
    const b = editor.createModel(B, "cpp", "int dp[9];\n");
    const hide = client.show(b as unknown as Model);
    await settle();
    const at = { lineNumber: 1, column: 5 };
    const addresses = (list: { uri?: { toString(): string }; resource?: { toString(): string } }[]) =>
      list.map((x) => (x.uri ?? x.resource)!.toString());

    const rename = await (editor.provider("RenameProvider", "cpp").provideRenameEdits as Function)(b, at, "best", live);
    expect(addresses(rename.edits)).toEqual([B]);
    const refs = await (editor.provider("ReferenceProvider", "cpp").provideReferences as Function)(b, at, { includeDeclaration: true }, live);
    expect(addresses(refs)).toEqual([B]);
    const defs = await (editor.provider("DefinitionProvider", "cpp").provideDefinition as Function)(b, at, live);
    expect(addresses(defs)).toEqual([B]);

    const applyEdit = async (id: number, edit: Json) => {
      server.send({ jsonrpc: "2.0", id, method: "workspace/applyEdit", params: { edit } });
      await settle();
      return server.received.find((m) => m.id === id && m.method === undefined)?.result;
    };
    expect(await applyEdit(60, { changes: both("x") })).toEqual({ applied: true });
    expect([a.text, b.text]).toEqual(["int dp[9];\n", "int x[9];\n"]);
    // Edits of the hidden document alone count as not applicable.
    expect(await applyEdit(61, { changes: { [A_URI]: both("y")[A_URI] } })).toEqual({ applied: false, failureReason: "No applicable edits" });
    // With no document shown, nothing is edited.
    hide();
    expect(await applyEdit(62, { changes: both("z") })).toEqual({ applied: false, failureReason: "No applicable edits" });
    expect([a.text, b.text]).toEqual(["int dp[9];\n", "int x[9];\n"]);
  });
});

describe("starts that fail or are superseded", () => {
  it("a native error during a start supersedes it; the start that follows opens every document on the new process", async () => {
    // One process at a time: a second initialize of the same process is refused, as clangd does.
    let initialized = false;
    let hold = true;
    const held: Json[] = [];
    const initialize = (m: Json, s: FakeServer) => {
      if (initialized) s.send({ jsonrpc: "2.0", id: m.id, error: { code: -32600, message: "server already initialized" } });
      else {
        initialized = true;
        s.answer(m, { capabilities: {} });
      }
    };
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") {
        if (hold) held.push(m);
        else initialize(m, s);
      }
    });
    const startServer = fake.commands.language_start;
    let starts = 0;
    fake.commands.language_start = (args) => {
      if (++starts !== 2) return startServer(args);
      // The first process had gone: the native side reports it while it starts another.
      return Promise.resolve().then(() => {
        fake.deliver("language_status", { id: "cpp", state: "error", server_name: "clangd" });
        return startServer(args);
      });
    };
    const stopServer = fake.commands.language_stop;
    fake.commands.language_stop = (args) => {
      initialized = false;
      return stopServer(args);
    };
    start();
    const a = editor.createModel(CPP, "cpp", "a");
    await settle();
    const b = editor.createModel("contest://problem/p2/c%2B%2B/main.cpp", "cpp", "b");
    await settle();
    later(2_000);
    a.setValue("a2");
    client.syncDocument(b as unknown as Model);
    await settle();
    hold = false;
    for (const m of held.splice(0)) initialize(m, server);
    await settle();

    expect(client.isReady("cpp")).toBe(true);
    const last = server.received.map((m) => m.method).lastIndexOf("initialize");
    const opened = server.received.slice(last).filter((m) => m.method === "textDocument/didOpen");
    expect(opened.map((m) => (m.params as { textDocument: Json }).textDocument)).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ uri: CPP_URI, text: "a2" }),
        expect.objectContaining({ uri: "file:///data/language/cpp/contest/problem/p2/cpp/main.cpp", text: "b" }),
      ]),
    );
    expect(messagesOf(server, "initialize")).toHaveLength(1);
  });

  it("after a failed start or a crash the server waits before it starts again, doubling to 30 s; a restart or a long run starts over", async () => {
    let failing = true;
    const startServer = fake.commands.language_start;
    fake.commands.language_start = (args) => {
      if (failing) throw { message: "MODULE_ERROR", args: ["crashed"] };
      return startServer(args);
    };
    // Offers nothing: a started server is not asked, so nothing waits for an answer.
    fake.server("cpp", standardServer({}));
    start();
    const model = editor.createModel(CPP, "cpp", "x");
    await settle();
    const folding = editor.provider("FoldingRangeProvider", "cpp").provideFoldingRanges as Function;
    // What the editor does at each pause in typing.
    const use = async () => {
      await folding(model, {}, live);
      client.syncDocument(model as unknown as Model);
      await settle();
    };
    const starts = () => fake.calls("language_start").length;
    expect(starts()).toBe(1);
    for (const wait of [2_000, 4_000, 8_000, 16_000, 30_000, 30_000]) {
      const before = starts();
      later(wait - 1);
      await use();
      expect(starts()).toBe(before);
      later(1);
      await use();
      expect(starts()).toBe(before + 1);
    }
    // The footer only spins for an attempt that is made.
    expect(fake.statuses().filter((x) => (x as Json).state === "loading")).toHaveLength(starts());

    // The candidate's restart: the next use starts at once.
    failing = false;
    client.forgetFailures("cpp");
    await use();
    expect(client.isReady("cpp")).toBe(true);
    // A crash soon after the start waits 2 s, the next such crash 4 s; a server that ran for a while starts over at 2 s.
    const crash = async () => {
      fake.deliver("language_status", { id: "cpp", state: "error", server_name: "clangd" });
      await settle();
    };
    for (const [ran, wait] of [
      [1_000, 2_000],
      [1_000, 4_000],
      [30_000, 2_000],
    ]) {
      later(ran);
      await crash();
      later(wait - 1);
      await use();
      expect(client.isReady("cpp")).toBe(false);
      later(1);
      await use();
      expect(client.isReady("cpp")).toBe(true);
    }
  });

  it("a Java server that is not available is not started again for the window's other documents", async () => {
    fake.server("java");
    fake.commands.language_is_available = () => false;
    start();
    editor.createModel("contest://problem/p1/java/main.java", "java", "class Main {}");
    await settle();
    later(3_600_000);
    const other = editor.createModel("contest://problem/p2/java/main.java", "java", "class Main {}");
    await settle();
    client.syncDocument(other as unknown as Model);
    await settle();
    expect(fake.calls("language_start")).toHaveLength(1);
    expect(fake.calls("language_is_available")).toHaveLength(1);
  });

  it("initialize may take a minute; a failed initialize stops the process so that the next start gets a fresh one", async () => {
    vi.useFakeTimers();
    fake.server("cpp", () => undefined);
    start();
    editor.createModel(CPP, "cpp", "x");
    await settleFake();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(fake.calls("language_stop")).toEqual([]);
    expect(fake.statuses()).not.toContainEqual(expect.objectContaining({ state: "error" }));
    await vi.advanceTimersByTimeAsync(1);
    await settleFake();
    expect(console.error).toHaveBeenCalledWith(
      "[LSP] opening the document failed:",
      expect.objectContaining({ message: "LSP request timed out (cpp initialize, 60000ms)" }),
    );
    expect(fake.calls("language_stop")).toEqual([{ request: { id: "cpp" } }]);
    expect(fake.statuses().at(-1)).toEqual({ id: "cpp", state: "error", server_name: "clangd" });
  });
});

describe("a server that may not have the editor's text", () => {
  const formatted = [{ range: range(0, 0, 1), newText: "F" }];
  const options = { tabSize: 2, insertSpaces: true };

  function heldServer() {
    const held: Json[] = [];
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities: { documentFormattingProvider: true, renameProvider: true } });
      else if (m.id !== undefined && m.method !== undefined) held.push(m);
    });
    const answer = (result: unknown) => {
      for (const m of held.splice(0)) server.answer(m, result);
    };
    return { server, answer };
  }

  it("after a refused send the next change opens the document anew with its whole text, and formatting waits for it", async () => {
    const { server, answer } = heldServer();
    const { model } = await openCpp("a", server);
    fake.refuse = (event, payload) =>
      event === "language_lsp_out" && String(((payload as Json).message as Json).method).startsWith("textDocument/did");
    model.setValue("b");
    await settle();
    const format = editor.provider("DocumentFormattingEditProvider", "cpp").provideDocumentFormattingEdits as Function;
    expect(await format(model, options, live)).toBeUndefined();
    expect(messagesOf(server, "textDocument/formatting")).toEqual([]);

    fake.refuse = () => false;
    model.setValue("c");
    await settle();
    expect(messagesOf(server, "textDocument/didChange")).toEqual([]);
    expect(server.last("textDocument/didOpen")?.params).toMatchObject({ textDocument: { version: 3, text: "c" } });
    const pending = format(model, options, live);
    await settle();
    answer(formatted);
    expect(await pending).toEqual([{ range: { startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 2 }, text: "F" }]);
  });

  it.each([
    ["formatting", (model: FakeModel) => (editor.provider("DocumentFormattingEditProvider", "cpp").provideDocumentFormattingEdits as Function)(model, options, live)],
    ["rename", (model: FakeModel) => (editor.provider("RenameProvider", "cpp").provideRenameEdits as Function)(model, { lineNumber: 1, column: 1 }, "w", live)],
  ])("a %s answer computed for a text that has changed since is dropped", async (_name, ask) => {
    const { server, answer } = heldServer();
    const { model } = await openCpp("a", server);
    const pending = ask(model);
    await settle();
    model.setValue("ab");
    await settle();
    answer({ changes: { [CPP_URI]: formatted } });
    answer(formatted);
    expect(await pending).toBeUndefined();
  });
});

describe("the footer's restart and the shown document, through the editor's hook", () => {
  it("restart stops the server and its next use starts it at once; the hook's detach hides the document", async () => {
    const { attachLanguageClient, restartLanguageServer } = await import("./index");
    let failing = true;
    const startServer = fake.commands.language_start;
    fake.commands.language_start = (args) => {
      if (failing) throw { message: "MODULE_ERROR", args: ["crashed"] };
      return startServer(args);
    };
    const server = fake.server("cpp", standardServer({}));
    const model = editor.createModel(CPP, "cpp", "int a;");
    const detach = attachLanguageClient({} as never, model as never, "c++", editor.facility as never) as () => void;
    await settle();
    const hover = () => (editor.provider("HoverProvider", "cpp").provideHover as Function)(model, { lineNumber: 1, column: 1 }, live);
    failing = false;
    model.setValue("int b;");
    await hover();
    await settle();
    expect(fake.calls("language_start")).toHaveLength(1);
    expect(await restartLanguageServer("cpp")).toEqual({ id: "cpp", state: "error", server_name: "clangd" });
    expect(fake.calls("language_stop")).toEqual([{ request: { id: "cpp" } }]);
    await hover();
    await settle();
    expect(server.last("textDocument/didOpen")?.params).toMatchObject({ textDocument: { text: "int b;" } });
    // The shown document takes a server's edit; after the editor lets it go, it does not.
    const applyEdit = async (id: number) => {
      server.send({ jsonrpc: "2.0", id, method: "workspace/applyEdit", params: { edit: { changes: { [CPP_URI]: [{ range: range(0, 4, 5), newText: "c" }] } } } });
      await settle();
      return server.received.find((m) => m.id === id && m.method === undefined)?.result;
    };
    expect(await applyEdit(70)).toEqual({ applied: true });
    detach();
    expect(await applyEdit(71)).toEqual({ applied: false, failureReason: "No applicable edits" });
    expect(model.text).toBe("int c;");
  });
});

describe("providers", () => {
  const at = { lineNumber: 1, column: 5 };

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
    // Only places in the document asked about are shown.
    expect(defs.map((d: { uri: { toString(): string } }) => d.uri.toString())).toEqual([CPP]);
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

  it("a failed prepareRename refuses like a null answer", async () => {
    const server = fake.server("cpp", (m, s) => {
      if (m.method === "initialize") s.answer(m, { capabilities: { renameProvider: { prepareProvider: true } } });
      if (m.method === "textDocument/prepareRename") s.send({ jsonrpc: "2.0", id: m.id, error: { code: -32603, message: "no" } });
    });
    const { model } = await openCpp("int v;", server);
    const rename = editor.provider("RenameProvider", "cpp") as { resolveRenameLocation: Function };
    expect(await rename.resolveRenameLocation(model, { lineNumber: 1, column: 5 }, live)).toEqual({
      range: { startLineNumber: 1, startColumn: 5, endLineNumber: 1, endColumn: 5 },
      text: "",
      rejectReason: "Rename is not valid at this position.",
    });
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
