import { useEffect, useRef } from "react";
import { SOURCE_BYTE_LIMIT, cutToByteLimit, documentUri, languageOf, utf8Length, type LanguageKey } from "../lib/code";
import { monaco } from "./monaco";

export type Editor = monaco.editor.IStandaloneCodeEditor;
export type Model = monaco.editor.ITextModel;

// The language-server client attaches here: called after mounting and whenever the document or
// its language changes, with the editor facility; the function it returns detaches.
export type EditorAttach = (editor: Editor, model: Model, language: LanguageKey, facility: typeof monaco) => (() => void) | void;

// The code face, then a bundled Korean monospace face for Hangul, which the code face lacks.
export const EDITOR_FONT = '"Jetbrains Mono", "Nanum Gothic Coding", monospace';

// View states (scroll, selection) per document, for the window's life.
const viewStates = new Map<string, monaco.editor.ICodeEditorViewState | null>();

function modelFor(problemId: string, language: LanguageKey, initial: () => string): Model {
  const uri = monaco.Uri.parse(documentUri(problemId, language));
  return monaco.editor.getModel(uri) ?? monaco.editor.createModel(initial(), languageOf(language)!.editor, uri);
}

// Cuts the text to the byte limit as one edit, keeping the cursor where it was or at the new end.
export function enforceByteLimit(editor: Editor, model: Model, limit = SOURCE_BYTE_LIMIT): void {
  const text = model.getValue();
  // Each UTF-16 unit is at most 3 bytes of UTF-8.
  if (text.length * 3 <= limit || utf8Length(text) <= limit) return;
  const cut = cutToByteLimit(text, limit);
  const position = editor.getPosition();
  const offset = position ? model.getOffsetAt(position) : cut.length;
  editor.executeEdits("vorla-byte-limit", [{ range: model.getFullModelRange(), text: cut, forceMoveMarkers: true }]);
  const at = model.getPositionAt(Math.min(offset, cut.length));
  editor.setSelection(new monaco.Selection(at.lineNumber, at.column, at.lineNumber, at.column));
}

export function CodeEditor({
  problemId,
  language,
  theme,
  initialSource,
  onChange,
  onCursor,
  onMount,
  attach,
}: {
  problemId: string;
  language: LanguageKey;
  theme: "light" | "dark";
  initialSource(problemId: string, language: LanguageKey): string;
  onChange(problemId: string, language: LanguageKey, text: string): void;
  onCursor(line: number, column: number): void;
  onMount?: () => void;
  attach?: EditorAttach;
}) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<Editor | null>(null);
  const shown = useRef<{ problemId: string; language: LanguageKey } | null>(null);
  const latest = useRef({ initialSource, onChange, onCursor, onMount, attach, problemId, language });
  latest.current = { initialSource, onChange, onCursor, onMount, attach, problemId, language };

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const e = monaco.editor.create(el, {
      model: null,
      automaticLayout: true,
      fontSize: 13,
      fontFamily: EDITOR_FONT,
      theme: document.documentElement.classList.contains("dark") ? "vorla-dark" : "vorla-light",
      scrollBeyondLastLine: false,
      // This editor's sticky scroll throws from an update that still names lines an edit has
      // just removed (a page error while the candidate replaces a long text).
      stickyScroll: { enabled: false },
    });
    editor.current = e;
    const changes = e.onDidChangeModelContent(() => {
      const model = e.getModel();
      if (!model) return;
      enforceByteLimit(e, model);
      // Stored under the document's own problem and language: the props may already name the
      // next document while this one is still shown.
      const key = shown.current;
      if (key) latest.current.onChange(key.problemId, key.language, model.getValue());
    });
    const cursor = e.onDidChangeCursorPosition((ev) => latest.current.onCursor(ev.position.lineNumber, ev.position.column));
    latest.current.onMount?.();
    return () => {
      const model = e.getModel();
      if (model) viewStates.set(model.uri.toString(), e.saveViewState());
      changes.dispose();
      cursor.dispose();
      e.dispose();
      editor.current = null;
    };
  }, []);

  // The document of this problem and language; the previous one keeps its view state.
  useEffect(() => {
    const e = editor.current;
    if (!e) return;
    const previous = e.getModel();
    if (previous) viewStates.set(previous.uri.toString(), e.saveViewState());
    const model = modelFor(problemId, language, () => latest.current.initialSource(problemId, language));
    shown.current = { problemId, language };
    e.setModel(model);
    const state = viewStates.get(model.uri.toString());
    if (state) e.restoreViewState(state);
    enforceByteLimit(e, model);
    const p = e.getPosition();
    if (p) latest.current.onCursor(p.lineNumber, p.column);
    e.focus();
    const detach = latest.current.attach?.(e, model, language, monaco);
    return () => {
      if (typeof detach === "function") detach();
    };
  }, [problemId, language]);

  useEffect(() => {
    monaco.editor.setTheme(theme === "dark" ? "vorla-dark" : "vorla-light");
  }, [theme]);

  return <div ref={host} className="h-full w-full" data-testid="code-editor" />;
}
