// Positions and ranges between the editor (lines and columns from 1) and the protocol (from 0,
// both counting UTF-16 code units).
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api";

export const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export interface LspPosition {
  line: number;
  character: number;
}
export interface LspRange {
  start: LspPosition;
  end: LspPosition;
}

export const toLspPosition = (p: Monaco.IPosition): LspPosition => ({ line: p.lineNumber - 1, character: p.column - 1 });

export const toLspRange = (r: Monaco.IRange): LspRange => ({
  start: { line: r.startLineNumber - 1, character: r.startColumn - 1 },
  end: { line: r.endLineNumber - 1, character: r.endColumn - 1 },
});

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A server's range, or null unless it has its four numbers.
export function toEditorRange(r: unknown): Monaco.IRange | null {
  if (!isObject(r) || !isObject(r.start) || !isObject(r.end)) return null;
  const { start, end } = r;
  if (!num(start.line) || !num(start.character) || !num(end.line) || !num(end.character)) return null;
  return {
    startLineNumber: start.line + 1,
    startColumn: start.character + 1,
    endLineNumber: end.line + 1,
    endColumn: end.character + 1,
  };
}

// Protocol completion kinds 1 to 25 by name; the editor has kinds of the same names.
export const COMPLETION_KIND_NAMES = [
  "Text",
  "Method",
  "Function",
  "Constructor",
  "Field",
  "Variable",
  "Class",
  "Interface",
  "Module",
  "Property",
  "Unit",
  "Value",
  "Enum",
  "Keyword",
  "Snippet",
  "Color",
  "File",
  "Reference",
  "Folder",
  "EnumMember",
  "Constant",
  "Struct",
  "Event",
  "Operator",
  "TypeParameter",
] as const;

export function completionKind(m: typeof Monaco, kind: unknown): Monaco.languages.CompletionItemKind {
  const names = m.languages.CompletionItemKind;
  if (num(kind) && kind >= 1 && kind <= COMPLETION_KIND_NAMES.length) return names[COMPLETION_KIND_NAMES[kind - 1]];
  return names.Text;
}

// Protocol symbol kind k is the editor's k - 1; variable when absent.
export function symbolKind(m: typeof Monaco, kind: unknown): Monaco.languages.SymbolKind {
  const { SymbolKind } = m.languages;
  if (!num(kind)) return SymbolKind.Variable;
  return Math.min(Math.max(Math.trunc(kind) - 1, SymbolKind.File), SymbolKind.TypeParameter);
}

// Documentation: plain text, or markdown when its kind says so.
export function documentation(doc: unknown): string | Monaco.IMarkdownString | undefined {
  if (typeof doc === "string") return doc;
  if (isObject(doc) && typeof doc.value === "string") return doc.kind === "markdown" ? { value: doc.value } : doc.value;
  return undefined;
}

// Hover contents as markdown parts.
export function markdownParts(contents: unknown): Monaco.IMarkdownString[] {
  const list = Array.isArray(contents) ? contents : [contents];
  return list.flatMap((c): Monaco.IMarkdownString[] => {
    if (typeof c === "string") return c ? [{ value: c }] : [];
    if (!isObject(c) || typeof c.value !== "string") return [];
    if (typeof c.language === "string") return [{ value: "```" + c.language + "\n" + c.value + "\n```" }];
    return [{ value: c.value }];
  });
}

export function textEdits(edits: unknown): Monaco.languages.TextEdit[] {
  if (!Array.isArray(edits)) return [];
  return edits.flatMap((e) => {
    const range = isObject(e) ? toEditorRange(e.range) : null;
    return range && isObject(e) && typeof e.newText === "string" ? [{ range, text: e.newText }] : [];
  });
}
