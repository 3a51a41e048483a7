// The editor's language features, answered by the document's language server.
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api";
import { COMPLETION_TRIGGERS, PROVIDER_GROUPS, SIGNATURE_RETRIGGERS, SIGNATURE_TRIGGERS, type ProviderGroup, type ServerId } from "./adapters";
import type { LspClient, Model } from "./client";
import {
  completionKind,
  documentation,
  isObject,
  markdownParts,
  symbolKind,
  textEdits,
  toEditorRange,
  toLspPosition,
  toLspRange,
} from "./convert";

type Json = Record<string, unknown>;
type Token = Monaco.CancellationToken;
type Languages = typeof Monaco.languages;

// The server's item travels with the editor's item, for "completionItem/resolve".
export const COMPLETION_KEY = "__vorla_lsp_completion";
const RENAME_REFUSED = "Rename is not valid at this position.";

interface Hidden {
  serverId: ServerId;
  item: Json;
}
type Suggestion = Monaco.languages.CompletionItem & { [COMPLETION_KEY]?: Hidden };

// Whether the server offers a feature (navigation is also asked of a server that sent none).
function offers(caps: Json, key: string, orWithoutCapabilities = false): boolean {
  if (orWithoutCapabilities && Object.keys(caps).length === 0) return true;
  const v = caps[key];
  return v !== undefined && v !== null && v !== false;
}

export function registerProviders(client: LspClient, group: ProviderGroup): void {
  const m = client.m;
  const L: Languages = m.languages;

  // Binds and syncs the document, asks its server if it offers the feature, and drops an
  // answer that comes after the editor cancelled. `edits`: the answer changes the text, so it is
  // dropped unless the server had the text the editor has now.
  async function ask<T>(
    model: Model,
    token: Token,
    key: string,
    method: string,
    params: (uri: string) => Json,
    answer: (result: unknown, serverId: ServerId) => T,
    { orWithoutCapabilities = false, edits = false } = {},
  ): Promise<T | undefined> {
    try {
      const ready = await client.prepare(model);
      if (!ready || token.isCancellationRequested || !offers(ready.caps, key, orWithoutCapabilities)) return undefined;
      const { binding } = ready;
      const version = model.getVersionId();
      const inStep = () => binding.opened && binding.synced === version && model.getVersionId() === version;
      if (edits && !inStep()) return undefined;
      const result = await client.request(binding.serverId, method, params(binding.editorAddress));
      if (token.isCancellationRequested || (edits && !inStep())) return undefined;
      return answer(result, binding.serverId);
    } catch (e) {
      // A failed or late answer fails only this feature; the editor shows nothing for it.
      console.warn(`[LSP] ${method} failed:`, e);
      return undefined;
    }
  }

  const at = (uri: string, p: Monaco.IPosition) => ({ textDocument: { uri }, position: toLspPosition(p) });
  // Every visited problem's document is open on the same server; the candidate works on one, and
  // a place in another problem's (hidden, editable) document is not shown.
  const inside = (model: Model, address: unknown): address is string =>
    typeof address === "string" && client.editorAddressOf(address) === model.uri.toString();

  const locations = (model: Model, result: unknown): Monaco.languages.Location[] | Monaco.languages.LocationLink[] => {
    const list = Array.isArray(result) ? result : result ? [result] : [];
    return list.flatMap((l): (Monaco.languages.Location & Monaco.languages.LocationLink)[] => {
      if (!isObject(l)) return [];
      if (typeof l.targetUri === "string") {
        const range = toEditorRange(l.targetRange);
        if (!range || !inside(model, l.targetUri)) return [];
        return [
          {
            uri: model.uri,
            range,
            originSelectionRange: toEditorRange(l.originSelectionRange) ?? undefined,
            targetSelectionRange: toEditorRange(l.targetSelectionRange) ?? undefined,
          },
        ];
      }
      const range = toEditorRange(l.range);
      return inside(model, l.uri) && range ? [{ uri: model.uri, range }] : [];
    });
  };

  // Only the requesting document's own edits: a rename must not change another problem's code.
  const workspaceEdit = (model: Model, result: unknown): Monaco.languages.WorkspaceEdit => ({
    edits: client
      .textEditsOf(result)
      .filter((change) => change.address === model.uri.toString())
      .flatMap((change) => textEdits(change.edits).map((textEdit) => ({ resource: model.uri, textEdit, versionId: undefined }))),
  });

  const defaultRange = (model: Model, position: Monaco.Position): Monaco.IRange => {
    const word = model.getWordAtPosition(position) ?? model.getWordUntilPosition(position);
    return { startLineNumber: position.lineNumber, startColumn: word.startColumn, endLineNumber: position.lineNumber, endColumn: word.endColumn };
  };

  // The parts of a server's completion item that resolve may change, merged into the editor's item.
  const fillFromServer = (s: Suggestion, item: Json, fallback: Monaco.IRange | Monaco.languages.CompletionItemRanges): void => {
    if (typeof item.detail === "string") s.detail = item.detail;
    const doc = documentation(item.documentation);
    if (doc !== undefined) s.documentation = doc;
    if (isObject(item.command) && typeof item.command.command === "string")
      s.command = {
        id: item.command.command,
        title: typeof item.command.title === "string" ? item.command.title : "",
        arguments: Array.isArray(item.command.arguments) ? item.command.arguments : undefined,
      };
    if (Array.isArray(item.additionalTextEdits)) s.additionalTextEdits = textEdits(item.additionalTextEdits);
    const edit = isObject(item.textEdit) ? item.textEdit : null;
    if (edit && typeof edit.newText === "string") s.insertText = edit.newText;
    else if (typeof item.insertText === "string") s.insertText = item.insertText;
    if (edit) {
      const insert = toEditorRange(edit.insert);
      const replace = toEditorRange(edit.replace);
      const range = toEditorRange(edit.range);
      s.range = insert && replace ? { insert, replace } : (range ?? fallback);
    }
  };

  const suggestion = (item: Json, serverId: ServerId, fallback: Monaco.IRange): Suggestion => {
    const label = typeof item.label === "string" ? item.label : "";
    const details = isObject(item.labelDetails) ? item.labelDetails : null;
    const s: Suggestion = {
      label: details
        ? {
            label,
            detail: typeof details.detail === "string" ? details.detail : undefined,
            description: typeof details.description === "string" ? details.description : undefined,
          }
        : label,
      kind: completionKind(m, item.kind),
      insertText: label,
      range: fallback,
      [COMPLETION_KEY]: { serverId, item },
    };
    if (item.deprecated === true || (Array.isArray(item.tags) && item.tags.includes(1))) s.tags = [L.CompletionItemTag.Deprecated];
    if (typeof item.sortText === "string") s.sortText = item.sortText;
    if (typeof item.filterText === "string") s.filterText = item.filterText;
    if (typeof item.preselect === "boolean") s.preselect = item.preselect;
    if (item.insertTextFormat === 2) s.insertTextRules = L.CompletionItemInsertTextRule.InsertAsSnippet;
    if (Array.isArray(item.commitCharacters))
      s.commitCharacters = item.commitCharacters.filter((c): c is string => typeof c === "string" && c.length === 1);
    fillFromServer(s, item, fallback);
    return s;
  };

  const completion: Monaco.languages.CompletionItemProvider = {
    triggerCharacters: [...COMPLETION_TRIGGERS[group]],
    provideCompletionItems: (model, position, context, token) =>
      ask(
        model,
        token,
        "completionProvider",
        "textDocument/completion",
        (uri) => ({
          ...at(uri, position),
          context:
            context.triggerKind === L.CompletionTriggerKind.TriggerCharacter
              ? { triggerKind: 2, triggerCharacter: context.triggerCharacter }
              : { triggerKind: context.triggerKind === L.CompletionTriggerKind.TriggerForIncompleteCompletions ? 3 : 1 },
        }),
        (result, serverId) => {
          const items = Array.isArray(result) ? result : isObject(result) && Array.isArray(result.items) ? result.items : [];
          const range = defaultRange(model, position);
          return {
            suggestions: items.filter(isObject).map((item) => suggestion(item, serverId, range)),
            incomplete: isObject(result) && result.isIncomplete === true,
          };
        },
      ),
    resolveCompletionItem: async (item: Suggestion, token) => {
      const hidden = item[COMPLETION_KEY];
      if (!hidden || !client.isReady(hidden.serverId)) return item;
      try {
        const result = await client.request(hidden.serverId, "completionItem/resolve", hidden.item);
        if (!token.isCancellationRequested && isObject(result)) fillFromServer(item, result, item.range);
      } catch (e) {
        console.warn("[LSP] completionItem/resolve failed:", e);
      }
      return item;
    },
  };

  const hover: Monaco.languages.HoverProvider = {
    provideHover: (model, position, token) =>
      ask(model, token, "hoverProvider", "textDocument/hover", (uri) => at(uri, position), (result) => {
        if (!isObject(result)) return null;
        return {
          contents: markdownParts(result.contents),
          range: toEditorRange(result.range) ?? {
            startLineNumber: position.lineNumber,
            startColumn: position.column,
            endLineNumber: position.lineNumber,
            endColumn: position.column,
          },
        };
      }),
  };

  const docOut = (d: string | Monaco.IMarkdownString | undefined) =>
    d === undefined ? undefined : typeof d === "string" ? { kind: "plaintext", value: d } : { kind: "markdown", value: d.value };

  const signatureHelp: Monaco.languages.SignatureHelpProvider = {
    signatureHelpTriggerCharacters: [...SIGNATURE_TRIGGERS],
    signatureHelpRetriggerCharacters: [...SIGNATURE_RETRIGGERS],
    provideSignatureHelp: (model, position, token, context) =>
      ask(
        model,
        token,
        "signatureHelpProvider",
        "textDocument/signatureHelp",
        (uri) => {
          const active = context.activeSignatureHelp;
          return {
            ...at(uri, position),
            context: {
              triggerKind: context.triggerKind,
              triggerCharacter: context.triggerCharacter,
              isRetrigger: context.isRetrigger,
              activeSignatureHelp: active
                ? {
                    activeSignature: active.activeSignature,
                    activeParameter: active.activeParameter,
                    signatures: active.signatures.map((sig) => ({
                      label: sig.label,
                      documentation: docOut(sig.documentation),
                      parameters: sig.parameters.map((p) => ({ label: p.label, documentation: docOut(p.documentation) })),
                      activeParameter: sig.activeParameter,
                    })),
                  }
                : undefined,
            },
          };
        },
        (result) => {
          if (!isObject(result) || !Array.isArray(result.signatures)) return null;
          const signatures = result.signatures.filter(isObject).map((sig) => ({
            label: typeof sig.label === "string" ? sig.label : "",
            documentation: documentation(sig.documentation),
            parameters: (Array.isArray(sig.parameters) ? sig.parameters : []).filter(isObject).map((p) => ({
              label: Array.isArray(p.label) ? ([Number(p.label[0]), Number(p.label[1])] as [number, number]) : String(p.label ?? ""),
              documentation: documentation(p.documentation),
            })),
            activeParameter: typeof sig.activeParameter === "number" ? sig.activeParameter : undefined,
          }));
          return {
            value: {
              signatures,
              activeSignature: typeof result.activeSignature === "number" ? result.activeSignature : 0,
              activeParameter: typeof result.activeParameter === "number" ? result.activeParameter : 0,
            },
            dispose: () => undefined,
          };
        },
      ),
  };

  const navigation = (key: string, method: string) => (model: Model, position: Monaco.Position, token: Token) =>
    ask(model, token, key, method, (uri) => at(uri, position), (result) => locations(model, result), { orWithoutCapabilities: true });

  const references: Monaco.languages.ReferenceProvider = {
    provideReferences: (model, position, context, token) =>
      ask(
        model,
        token,
        "referencesProvider",
        "textDocument/references",
        (uri) => ({ ...at(uri, position), context: { includeDeclaration: context.includeDeclaration } }),
        (result) => locations(model, result) as Monaco.languages.Location[],
      ),
  };

  const highlightKind = (k: unknown) =>
    k === 2 ? L.DocumentHighlightKind.Read : k === 3 ? L.DocumentHighlightKind.Write : L.DocumentHighlightKind.Text;
  const highlights: Monaco.languages.DocumentHighlightProvider = {
    provideDocumentHighlights: (model, position, token) =>
      ask(model, token, "documentHighlightProvider", "textDocument/documentHighlight", (uri) => at(uri, position), (result) =>
        (Array.isArray(result) ? result : []).filter(isObject).flatMap((h) => {
          const range = toEditorRange(h.range);
          return range ? [{ range, kind: highlightKind(h.kind) }] : [];
        }),
      ),
  };

  const refused = (range: Monaco.IRange): Monaco.languages.RenameLocation & Monaco.languages.Rejection => ({
    range,
    text: "",
    rejectReason: RENAME_REFUSED,
  });
  const rename: Monaco.languages.RenameProvider = {
    provideRenameEdits: (model, position, newName, token) =>
      ask(
        model,
        token,
        "renameProvider",
        "textDocument/rename",
        (uri) => ({ ...at(uri, position), newName }),
        (result) => workspaceEdit(model, result),
        { edits: true },
      ),
    resolveRenameLocation: async (model, position, token) => {
      try {
        return await renameLocation(model, position, token);
      } catch (e) {
        // A failed question refuses like a null answer: no word rename behind the server's back.
        console.warn("[LSP] textDocument/prepareRename failed:", e);
        return refused(hereOf(position));
      }
    },
  };
  const hereOf = (position: Monaco.Position): Monaco.IRange => ({
    startLineNumber: position.lineNumber,
    startColumn: position.column,
    endLineNumber: position.lineNumber,
    endColumn: position.column,
  });
  async function renameLocation(model: Model, position: Monaco.Position, token: Token) {
    const here = hereOf(position);
    const ready = await client.prepare(model);
    if (!ready || token.isCancellationRequested || !offers(ready.caps, "renameProvider")) return refused(here);
    const word = model.getWordAtPosition(position);
    const wordLocation = word
      ? {
          range: { startLineNumber: position.lineNumber, startColumn: word.startColumn, endLineNumber: position.lineNumber, endColumn: word.endColumn },
          text: word.word,
        }
      : refused(here);
    const provider = ready.caps.renameProvider;
    if (!isObject(provider) || provider.prepareProvider !== true) return wordLocation;
    const { binding } = ready;
    const result = await client.request(binding.serverId, "textDocument/prepareRename", at(binding.editorAddress, position));
    if (!isObject(result)) return refused(here);
    if (result.defaultBehavior === true) return wordLocation;
    const range = toEditorRange(result.range) ?? toEditorRange(result);
    if (!range) return refused(here);
    return { range, text: typeof result.placeholder === "string" ? result.placeholder : model.getValueInRange(range) };
  }

  const symbolTags = (s: Json) =>
    s.deprecated === true || (Array.isArray(s.tags) && s.tags.includes(1)) ? [L.SymbolTag.Deprecated] : [];
  const documentSymbol = (s: Json): Monaco.languages.DocumentSymbol | null => {
    const location = isObject(s.location) ? s.location : null;
    const range = toEditorRange(location ? location.range : s.range);
    if (!range) return null;
    const children = Array.isArray(s.children) ? s.children.filter(isObject).map(documentSymbol).filter((c) => c !== null) : undefined;
    return {
      name: typeof s.name === "string" ? s.name : "",
      detail: typeof s.detail === "string" ? s.detail : typeof s.containerName === "string" ? s.containerName : "",
      kind: symbolKind(m, s.kind),
      tags: symbolTags(s),
      range,
      selectionRange: (location ? null : toEditorRange(s.selectionRange)) ?? range,
      children,
    };
  };
  const symbols: Monaco.languages.DocumentSymbolProvider = {
    provideDocumentSymbols: (model, token) =>
      ask(model, token, "documentSymbolProvider", "textDocument/documentSymbol", (uri) => ({ textDocument: { uri } }), (result) =>
        (Array.isArray(result) ? result : []).filter(isObject).map(documentSymbol).filter((s) => s !== null),
      ),
  };

  const folding: Monaco.languages.FoldingRangeProvider = {
    provideFoldingRanges: (model, _context, token) =>
      ask(model, token, "foldingRangeProvider", "textDocument/foldingRange", (uri) => ({ textDocument: { uri } }), (result) =>
        (Array.isArray(result) ? result : [])
          .filter(isObject)
          .filter((r) => typeof r.startLine === "number" && typeof r.endLine === "number")
          .map((r) => ({ start: (r.startLine as number) + 1, end: (r.endLine as number) + 1 })),
      ),
  };

  const formatOptions = (o: Monaco.languages.FormattingOptions) => ({ tabSize: o.tabSize, insertSpaces: o.insertSpaces });
  const formatting: Monaco.languages.DocumentFormattingEditProvider = {
    provideDocumentFormattingEdits: (model, options, token) =>
      ask(
        model,
        token,
        "documentFormattingProvider",
        "textDocument/formatting",
        (uri) => ({ textDocument: { uri }, options: formatOptions(options) }),
        textEdits,
        { edits: true },
      ),
  };
  const rangeFormatting: Monaco.languages.DocumentRangeFormattingEditProvider = {
    provideDocumentRangeFormattingEdits: (model, range, options, token) =>
      ask(
        model,
        token,
        "documentRangeFormattingProvider",
        "textDocument/rangeFormatting",
        (uri) => ({ textDocument: { uri }, range: toLspRange(range), options: formatOptions(options) }),
        textEdits,
        { edits: true },
      ),
  };

  for (const language of PROVIDER_GROUPS[group]) {
    L.registerCompletionItemProvider(language, completion);
    L.registerHoverProvider(language, hover);
    L.registerSignatureHelpProvider(language, signatureHelp);
    L.registerDefinitionProvider(language, { provideDefinition: navigation("definitionProvider", "textDocument/definition") });
    L.registerDeclarationProvider(language, { provideDeclaration: navigation("declarationProvider", "textDocument/declaration") });
    L.registerTypeDefinitionProvider(language, {
      provideTypeDefinition: navigation("typeDefinitionProvider", "textDocument/typeDefinition"),
    });
    L.registerImplementationProvider(language, {
      provideImplementation: navigation("implementationProvider", "textDocument/implementation"),
    });
    L.registerReferenceProvider(language, references);
    L.registerDocumentHighlightProvider(language, highlights);
    L.registerRenameProvider(language, rename);
    L.registerDocumentSymbolProvider(language, symbols);
    L.registerFoldingRangeProvider(language, folding);
    L.registerDocumentFormattingEditProvider(language, formatting);
    L.registerDocumentRangeFormattingEditProvider(language, rangeFormatting);
  }
}
