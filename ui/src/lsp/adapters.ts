import type { LanguageServerId } from "../lib/schemas";

export type ServerId = LanguageServerId;
export type ProviderGroup = "cpp" | "python" | "java";

export interface ServerAdapter {
  id: ServerId;
  group: ProviderGroup;
  // Editor languages this server serves.
  languages: readonly string[];
  workspaceName: string;
  defaultToolchain: string;
  serverName: string;
  // Undefined: the key is left out of "initialize".
  initializationOptions?: Record<string, unknown>;
  // The answer to one "workspace/configuration" item; `root` is the workspace root path.
  configuration(section: string, root: string | null): unknown;
}

function pythonConfiguration(pythonVersion: string) {
  return (section: string, root: string | null): unknown => {
    if (section === "python.analysis")
      return {
        diagnosticMode: "openFilesOnly",
        typeCheckingMode: "basic",
        pythonVersion,
        useLibraryCodeForTypes: false,
        autoSearchPaths: false,
        extraPaths: [],
      };
    if (section === "python") return { venvPath: root ?? "", venv: ".venv" };
    if (section.startsWith("python")) return {};
    return null;
  };
}

export const ADAPTERS: Record<ServerId, ServerAdapter> = {
  cpp: {
    id: "cpp",
    group: "cpp",
    languages: ["c", "cpp"],
    workspaceName: "vorla-lsp",
    defaultToolchain: "cpp",
    serverName: "clangd",
    configuration: (section) => (section.startsWith("clangd") ? {} : null),
  },
  python: {
    id: "python",
    group: "python",
    languages: ["python"],
    workspaceName: "vorla-lsp-python3",
    defaultToolchain: "python",
    serverName: "pyright",
    initializationOptions: {},
    configuration: pythonConfiguration("3.12"),
  },
  pypy: {
    id: "pypy",
    group: "python",
    languages: ["python"],
    workspaceName: "vorla-lsp-pypy3",
    defaultToolchain: "pypy",
    serverName: "pyright",
    initializationOptions: {},
    configuration: pythonConfiguration("3.10"),
  },
  java: {
    id: "java",
    group: "java",
    languages: ["java"],
    workspaceName: "vorla-lsp-java",
    defaultToolchain: "java",
    serverName: "jdtls",
    configuration: () => null,
  },
};

export const SERVER_IDS: readonly ServerId[] = ["cpp", "python", "pypy", "java"];

// The editor languages of each provider group (providers are registered per language).
export const PROVIDER_GROUPS: Record<ProviderGroup, readonly string[]> = {
  cpp: ["c", "cpp"],
  python: ["python"],
  java: ["java"],
};

export const COMPLETION_TRIGGERS: Record<ProviderGroup, readonly string[]> = {
  cpp: [".", ">", ":", "#", '"', "/", "<"],
  python: ["."],
  java: ["."],
};
export const SIGNATURE_TRIGGERS: readonly string[] = ["(", ","];
export const SIGNATURE_RETRIGGERS: readonly string[] = [","];

export const CLIENT_INFO = { name: "vorla-contest-client", version: "0.1.0" } as const;
export const REQUEST_TIMEOUT_MS = 15_000;
// A cold server on a loaded PC may take far longer to initialise than to answer.
export const INITIALIZE_TIMEOUT_MS = 60_000;
// After a failed start or a crash a server is not started again for a while, doubling each time.
export const RETRY_FIRST_MS = 2_000;
export const RETRY_MAX_MS = 30_000;
// A server that ran this long before it stopped starts its waits over.
export const RETRY_STABLE_MS = 30_000;

// What the client announces in "initialize"; nothing is registered dynamically.
export const CLIENT_CAPABILITIES = {
  workspace: { workspaceFolders: true, configuration: true, applyEdit: true },
  textDocument: {
    synchronization: { dynamicRegistration: false, willSave: false, didSave: false, willSaveWaitUntil: false },
    publishDiagnostics: { relatedInformation: true, versionSupport: true, tagSupport: { valueSet: [1, 2] } },
    completion: {
      dynamicRegistration: false,
      contextSupport: true,
      completionItem: {
        snippetSupport: true,
        commitCharactersSupport: true,
        deprecatedSupport: true,
        preselectSupport: true,
        tagSupport: { valueSet: [1] },
        documentationFormat: ["markdown", "plaintext"],
        insertReplaceSupport: true,
        resolveSupport: { properties: ["documentation", "detail", "additionalTextEdits"] },
      },
    },
    hover: { dynamicRegistration: false, contentFormat: ["markdown", "plaintext"] },
    signatureHelp: {
      dynamicRegistration: false,
      contextSupport: true,
      signatureInformation: {
        documentationFormat: ["markdown", "plaintext"],
        parameterInformation: { labelOffsetSupport: true },
        activeParameterSupport: true,
      },
    },
    definition: { dynamicRegistration: false, linkSupport: true },
    declaration: { dynamicRegistration: false, linkSupport: true },
    typeDefinition: { dynamicRegistration: false, linkSupport: true },
    implementation: { dynamicRegistration: false, linkSupport: true },
    references: { dynamicRegistration: false },
    documentHighlight: { dynamicRegistration: false },
    foldingRange: { dynamicRegistration: false },
    formatting: { dynamicRegistration: false },
    rangeFormatting: { dynamicRegistration: false },
    rename: { dynamicRegistration: false, prepareSupport: true },
    documentSymbol: {
      dynamicRegistration: false,
      hierarchicalDocumentSymbolSupport: true,
      tagSupport: { valueSet: [1] },
    },
  },
} as const;
