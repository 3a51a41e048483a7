import { describe, expect, it } from "vitest";
import { ADAPTERS, CLIENT_CAPABILITIES, COMPLETION_TRIGGERS, PROVIDER_GROUPS, SIGNATURE_RETRIGGERS, SIGNATURE_TRIGGERS } from "./adapters";
import { documentPath, fileAddress, normaliseUri, rewriteStrings, serverAddress, serverFor, toolchainFor } from "./addresses";
import { nativeDocumentUri } from "./fakes";
import { documentUri } from "../lib/code";
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api";
// @ts-expect-error: the editor's own address class; its typings come with the editor's API
import { URI as untypedUri } from "monaco-editor/esm/vs/base/common/uri.js";

const URI = untypedUri as typeof Monaco.Uri;

describe("adapters", () => {
  it.each([
    ["cpp", "cpp", ["c", "cpp"], "vorla-lsp", "cpp", "clangd", undefined],
    ["python", "python", ["python"], "vorla-lsp-python3", "python", "pyright", {}],
    ["pypy", "python", ["python"], "vorla-lsp-pypy3", "pypy", "pyright", {}],
    ["java", "java", ["java"], "vorla-lsp-java", "java", "jdtls", undefined],
  ] as const)("%s", (id, group, languages, workspace, toolchain, name, options) => {
    const a = ADAPTERS[id];
    expect([a.group, a.languages, a.workspaceName, a.defaultToolchain, a.serverName, a.initializationOptions]).toEqual([
      group,
      languages,
      workspace,
      toolchain,
      name,
      options,
    ]);
  });

  const analysis = (pythonVersion: string) => ({
    diagnosticMode: "openFilesOnly",
    typeCheckingMode: "basic",
    pythonVersion,
    useLibraryCodeForTypes: false,
    autoSearchPaths: false,
    extraPaths: [],
  });
  it.each([
    ["cpp", "clangd", {}],
    ["cpp", "clangd.fallbackFlags", {}],
    ["cpp", "python", null],
    ["cpp", "", null],
    ["python", "python.analysis", analysis("3.12")],
    ["pypy", "python.analysis", analysis("3.10")],
    ["python", "python", { venvPath: "/ws/py", venv: ".venv" }],
    ["python", "python.linting", {}],
    ["pypy", "pyright", null],
    ["python", "", null],
    ["java", "java", null],
    ["java", "", null],
  ] as const)("%s answers section %j", (id, section, answer) => {
    expect(ADAPTERS[id].configuration(section, "/ws/py")).toEqual(answer);
  });

  it("trigger characters and provider groups", () => {
    expect(COMPLETION_TRIGGERS).toEqual({ cpp: [".", ">", ":", "#", '"', "/", "<"], python: ["."], java: ["."] });
    expect([SIGNATURE_TRIGGERS, SIGNATURE_RETRIGGERS]).toEqual([["(", ","], [","]]);
    expect(PROVIDER_GROUPS).toEqual({ cpp: ["c", "cpp"], python: ["python"], java: ["java"] });
  });

  it("announces no dynamic registration anywhere", () => {
    const dynamic: string[] = [];
    const walk = (v: unknown, path: string) => {
      if (v && typeof v === "object") for (const [k, x] of Object.entries(v)) walk(x, `${path}.${k}`);
      else if (path.endsWith("dynamicRegistration") && v !== false) dynamic.push(path);
    };
    walk(CLIENT_CAPABILITIES, "");
    expect(dynamic).toEqual([]);
    expect(CLIENT_CAPABILITIES.workspace).toEqual({ workspaceFolders: true, configuration: true, applyEdit: true });
    expect(CLIENT_CAPABILITIES.textDocument.completion.completionItem.resolveSupport.properties).toEqual([
      "documentation",
      "detail",
      "additionalTextEdits",
    ]);
  });
});

describe("addresses", () => {
  it.each([
    ["c", "contest://problem/p1/c/main.c", "cpp", "c"],
    ["cpp", "contest://problem/p1/c%2B%2B/main.cpp", "cpp", "cpp"],
    ["java", "contest://problem/p1/java/main.java", "java", "java"],
    ["python", "contest://problem/p1/python3/main.py", "python", "python"],
    ["python", "contest://problem/p1/pypy3/main.py", "pypy", "pypy"],
    ["plaintext", "contest://problem/p1/x/main.txt", null, "plaintext"],
  ])("%s %s → server %s, toolchain %s", (language, address, server, toolchain) => {
    expect(serverFor(language, address)).toBe(server);
    expect(toolchainFor(language, address)).toBe(toolchain);
  });

  // Editor addresses as the editor spells them (its URI text).
  it.each([
    ["contest://problem/p1/c%2B%2B/main.cpp", "cpp", "contest/problem/p1/cpp/main.cpp"],
    ["contest://problem/a%20b/c%2B%2B/main.cpp", "cpp", "contest/problem/a%20b/cpp/main.cpp"],
    ["contest://problem/a%23b/python3/main.py", "python", "contest/problem/a%23b/python/main.py"],
    ["contest://problem/%EB%AC%B8%EC%A0%9C/pypy3/main.py", "pypy", "contest/problem/%EB%AC%B8%EC%A0%9C/pypy/main.py"],
    ["contest://problem/p1/java/main.java", "java", "contest/problem/p1/java/Main.java"],
    ["contest://problem/p1/java/MAIN.JAVA", "java", "contest/problem/p1/java/Main.java"],
    ["contest://problem/p1/c/main.java", "c", "contest/problem/p1/c/main.java"],
    ["inmemory://model/3", "cpp", "inmemory/model/3"],
    ["file:///tmp/x%20y.py", "python", "file/host/tmp/x%20y.py"],
    ["contest://problem/p1", "cpp", "contest/problem/p1"],
    ["not an address", "cpp", "raw/not%20an%20address.txt"],
  ])("%s → %s", (address, toolchain, path) => {
    expect(documentPath(address, toolchain)).toBe(path);
  });

  it.each([
    ["/home/u/.local/share/vorla/language/cpp", "file:///home/u/.local/share/vorla/language/cpp"],
    ["C:\\Users\\김\\AppData\\cpp", "file:///C:/Users/%EA%B9%80/AppData/cpp"],
    ["c:/a b/c#d", "file:///c:/a%20b/c%23d"],
    ["relative/dir", "file:///relative/dir"],
  ])("file address of %s", (path, address) => {
    expect(fileAddress(path)).toBe(address);
  });

  it("a document's server address is the one the native side builds, for awkward names", () => {
    for (const [root, address, toolchain] of [
      ["/data/language/cpp", "contest://problem/a%20b%23c/c%2B%2B/main.cpp", "cpp"],
      ["/data/my work/python", "contest://problem/%C3%BC%F0%9F%98%80/python3/main.py", "python"],
      ["/data/language/java", "contest://problem/p1/java/main.java", "java"],
    ]) {
      const path = documentPath(address, toolchain);
      expect(serverAddress(root, path)).toBe(nativeDocumentUri(root, path));
      expect(serverAddress(root + "/", "/" + path)).toBe(nativeDocumentUri(root, path));
    }
    expect(serverAddress("/ws/java", documentPath("contest://problem/p1/java/main.java", "java"))).toBe(
      "file:///ws/java/contest/problem/p1/java/Main.java",
    );
  });

  // The editor's address as the editor keeps it (parsed and written back), and the workspace file.
  it.each([
    ["p1", "contest://problem/p1/c%2B%2B/main.cpp", "contest/problem/p1/cpp/main.cpp"],
    ["a b#c", "contest://problem/a%20b%23c/c%2B%2B/main.cpp", "contest/problem/a%20b%23c/cpp/main.cpp"],
    ["q?x=1", "contest://problem/q%3Fx%3D1/c%2B%2B/main.cpp", "contest/problem/q%3Fx%3D1/cpp/main.cpp"],
    ["50%", "contest://problem/50%25/c%2B%2B/main.cpp", "contest/problem/50%25/cpp/main.cpp"],
    ["%41", "contest://problem/%2541/c%2B%2B/main.cpp", "contest/problem/%2541/cpp/main.cpp"],
    ["a/b", "contest://problem/a/b/c%2B%2B/main.cpp", "contest/problem/a%2Fb/cpp/main.cpp"],
  ])("problem id %j keeps its own address and workspace file", (id, address, path) => {
    const uri = URI.parse(documentUri(id, "c++"));
    expect([uri.toString(), uri.fragment, uri.query]).toEqual([address, "", ""]);
    expect(documentPath(uri.toString(), "cpp")).toBe(path);
  });

  it("servers' spellings of one file normalise alike, other files do not", () => {
    const native = "file:///data/a%20b/%C3%BC%2523.py";
    for (const other of ["file:///data/a%20b/ü%2523.py", "FILE:///data/a b/%c3%bc%2523.py", "file:///data/a%20b/%C3%BC%25%32%33.py"])
      expect(normaliseUri(other)).toBe(normaliseUri(native));
    expect(normaliseUri("file:///data/a%20b/%C3%BC%23.py")).not.toBe(normaliseUri(native));
    expect(normaliseUri("file:///c%3A/Users/x.py")).toBe(normaliseUri("file:///C:/Users/x.py"));
  });

  it("rewrites every equal text, deep, and nothing else", () => {
    const map = (s: string) => (s === "a" ? "A" : undefined);
    expect(rewriteStrings({ x: "a", y: ["a", "ab", { z: "a", n: 1, b: null }] }, map)).toEqual({
      x: "A",
      y: ["A", "ab", { z: "A", n: 1, b: null }],
    });
  });
});
