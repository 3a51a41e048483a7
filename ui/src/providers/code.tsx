import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { DEFAULT_LANGUAGE, TEMPLATES, runJudge, type LanguageKey } from "../lib/code";
import type { JudgeProgress, TestCase, TestCodeInfo } from "../lib/schemas";
import { bridge } from "../bridge";

export type Pending = "submit" | "test" | null;

interface CodeValue {
  language: LanguageKey;
  setLanguage(l: LanguageKey): void;
  source(problemId: string, language: LanguageKey): string;
  setSource(problemId: string, language: LanguageKey, text: string): void;
  cases(problemId: string): TestCase[];
  setCases(problemId: string, update: (cases: TestCase[]) => TestCase[]): void;
  result(problemId: string): TestCodeInfo | undefined;
  setResult(problemId: string, info: TestCodeInfo): void;
  pending: Pending;
  progress: JudgeProgress | null;
  // One judge run at a time; resolves with the command's answer.
  judge<T>(kind: "submit" | "test", start: () => Promise<T>): Promise<T>;
  cursor: { line: number; column: number } | null;
  setCursor(line: number, column: number): void;
  sidebar: boolean;
  setSidebar(shown: boolean): void;
  // The code problem shown last, for the answer sheet's way back.
  lastProblem: { current: number | null };
}

const Ctx = createContext<CodeValue | null>(null);

// What the code page keeps for the window's life: sources, custom cases, last test results,
// the language, and the judge state.
export function CodeWorkspaceProvider({ children }: { children: ReactNode }) {
  const [language, setLanguage] = useState<LanguageKey>(DEFAULT_LANGUAGE);
  const sources = useRef(new Map<string, string>());
  const [allCases, setAllCases] = useState<Record<string, TestCase[]>>({});
  const [results, setResults] = useState<Record<string, TestCodeInfo | undefined>>({});
  const [pending, setPending] = useState<Pending>(null);
  const busy = useRef(false);
  const [progress, setProgress] = useState<JudgeProgress | null>(null);
  const [cursor, setCursorState] = useState<{ line: number; column: number } | null>(null);
  const [sidebar, setSidebar] = useState(true);
  const lastProblem = useRef<number | null>(null);

  const source = useCallback(
    (p: string, l: LanguageKey) => sources.current.get(`${p}\n${l}`) ?? TEMPLATES[l],
    [],
  );
  const setSource = useCallback((p: string, l: LanguageKey, text: string) => {
    sources.current.set(`${p}\n${l}`, text);
  }, []);
  const cases = useCallback((p: string) => allCases[p] ?? [], [allCases]);
  const setCases = useCallback((p: string, update: (c: TestCase[]) => TestCase[]) => {
    setAllCases((all) => ({ ...all, [p]: update(all[p] ?? []) }));
    // Changed cases make the last result stale.
    setResults((r) => ({ ...r, [p]: undefined }));
  }, []);
  const result = useCallback((p: string) => results[p], [results]);
  const setResult = useCallback((p: string, info: TestCodeInfo) => setResults((r) => ({ ...r, [p]: info })), []);

  const judge = useCallback(async <T,>(kind: "submit" | "test", start: () => Promise<T>): Promise<T> => {
    if (busy.current) throw new Error("A judge run is already pending");
    busy.current = true;
    setPending(kind);
    setProgress(null);
    try {
      return await runJudge(start, setProgress, (ev, cb) => bridge().listen(ev, cb));
    } finally {
      busy.current = false;
      setPending(null);
      setProgress(null);
    }
  }, []);
  const setCursor = useCallback((line: number, column: number) => setCursorState({ line, column }), []);

  const value = useMemo(
    () => ({
      language,
      setLanguage,
      source,
      setSource,
      cases,
      setCases,
      result,
      setResult,
      pending,
      progress,
      judge,
      cursor,
      setCursor,
      sidebar,
      setSidebar,
      lastProblem,
    }),
    [language, source, setSource, cases, setCases, result, setResult, pending, progress, judge, cursor, setCursor, sidebar],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useCode(): CodeValue {
  const v = useContext(Ctx);
  if (!v) throw new Error("useCode outside CodeWorkspaceProvider");
  return v;
}
