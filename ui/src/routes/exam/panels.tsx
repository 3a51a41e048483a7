import { useEffect, useRef, useState, type ReactNode } from "react";
import { useName } from "../../i18n/names";
import { NavLink, Outlet, useNavigate, useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Dialog, DialogPanel, DialogTitle } from "@headlessui/react";
import hljs from "highlight.js/lib/common";
import { Check, Copy, Play, Plus, X } from "lucide-react";
import { bridge } from "../../bridge";
import { toastError } from "../../lib/action";
import { getCodeSubmissionInfo, getTestCodeInfo, testCode } from "../../lib/commands";
import {
  MAX_CUSTOM_CASES,
  addCase,
  highlightLanguage,
  languageOf,
  memoryText,
  problemHistory,
  removeCase,
  submissionResult,
  updateCase,
  type HistoryEntry,
} from "../../lib/code";
import type { CodeSubmissionInfo, JudgeRunStatus, TestCodeInfo } from "../../lib/schemas";
import { useCode } from "../../providers/code";
import { useExam } from "../../providers/exam";
import { Button, LoadingButton, Spinner } from "../../widgets/ui";
import { PanelSlot, usePanelContext } from "./CodePage";

function ResultText({ status, warned = false }: { status: JudgeRunStatus; warned?: boolean }) {
  const { t } = useTranslation();
  const tone =
    status === "ACCEPTED"
      ? warned
        ? "text-amber-800 dark:text-amber-400"
        : "text-green-800 dark:text-green-400"
      : "text-red-700 dark:text-red-400";
  return (
    <span className={`font-medium ${tone}`} data-status={status} data-warned={warned}>
      {t(`ExamWindow.Judge.Result.${status}`)}
    </span>
  );
}

function scoreClass(score: number, full: number): string {
  if (score >= full) return "text-green-800 dark:text-green-400";
  return score > 0 ? "text-amber-800 dark:text-amber-400" : "text-red-700 dark:text-red-400";
}

function Badge({ letter, tone }: { letter: string; tone: string }) {
  return (
    <span className={`flex size-5 shrink-0 items-center justify-center rounded text-[11px] font-bold text-white ${tone}`} aria-hidden>
      {letter}
    </span>
  );
}

function useTimeText() {
  const { t } = useTranslation();
  // A date that cannot be read shows nothing.
  return (d: Date) => (Number.isNaN(d.getTime()) ? "" : t("ExamWindow.Panel.History.Time", { time: d }));
}

function Split({ list, children }: { list: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-full min-h-0">
      <div className="flex w-[360px] shrink-0 flex-col overflow-y-auto border-r border-line">{list}</div>
      <div className="min-w-0 flex-1 overflow-auto select-text">{children}</div>
    </div>
  );
}

function Placeholder({ text }: { text: string }) {
  return <div className="flex h-full items-center justify-center p-4 text-[13px] text-muted">{text}</div>;
}

const row = "flex h-10 shrink-0 items-center gap-2 border-b border-line px-3 text-[13px] hover:bg-fg/5 aria-[current=page]:bg-fg/10";

export function HistoryPanel() {
  const { t } = useTranslation();
  const ctx = usePanelContext();
  const { problem, base } = ctx;
  const { submissions, testCodes } = useExam();
  const { pending, progress } = useCode();
  const time = useTimeText();
  const entries = problemHistory(problem.id, submissions, testCodes);
  const params = useParams();
  const selected = params.id !== undefined;
  return (
    <Split
      list={
        <>
          {pending && (
            <div className={row} data-testid="history-pending">
              <Spinner size={14} />
              {t(pending === "submit" ? "ExamWindow.Panel.History.Loading.Submit" : "ExamWindow.Panel.History.Loading.Test")}
              {progress ? ` (${Math.round(progress.progress * 100)}%)` : ""}
            </div>
          )}
          {entries.map((e) => (
            <HistoryRow key={`${e.type}-${e.id}`} entry={e} base={base} full={problem.score} time={time(e.createdAt)} />
          ))}
          {entries.length === 0 && !pending && <Placeholder text={t("ExamWindow.Panel.History.Empty")} />}
        </>
      }
    >
      {selected ? <Outlet context={ctx} /> : <Placeholder text={t("ExamWindow.Panel.History.Placeholder")} />}
    </Split>
  );
}

function HistoryRow({ entry, base, full, time }: { entry: HistoryEntry; base: string; full: number; time: string }) {
  const { t } = useTranslation();
  if (entry.type === "submission") {
    const r = submissionResult(entry.overall, entry.score, full);
    return (
      <NavLink to={`${base}/history/submit/${encodeURIComponent(entry.id)}`} className={row} data-testid="history-row" data-type="submission">
        <Badge letter="S" tone="bg-amber-700" />
        <ResultText status={r.status} warned={r.warned} />
        <span className="ml-auto flex items-center gap-2 whitespace-nowrap">
          <span className={scoreClass(entry.score, full)}>{`${entry.score}/${full} `}</span>
          <span className="text-muted">{time}</span>
        </span>
      </NavLink>
    );
  }
  return (
    <NavLink to={`${base}/history/test/${encodeURIComponent(entry.id)}`} className={row} data-testid="history-row" data-type="test">
      <Badge letter="T" tone="bg-blue-700" />
      {t("ExamWindow.Panel.History.Test.Item")}
      <span className="ml-auto text-muted">{time}</span>
    </NavLink>
  );
}

// Loads a detail record; a failure shows nothing.
function useRecord<T>(load: () => Promise<T>, key: string): T | null {
  const [value, setValue] = useState<T | null>(null);
  const latest = useRef(load);
  latest.current = load;
  useEffect(() => {
    let live = true;
    setValue(null);
    latest.current().then(
      (v) => live && setValue(v),
      (e) => console.error("Failed to load the detail:", e),
    );
    return () => {
      live = false;
    };
  }, [key]);
  return value;
}

const th = "border-b border-line px-3 py-1.5 text-left font-semibold";
const td = "border-b border-line px-3 py-1.5";

export function SubmissionDetail() {
  const { t } = useTranslation();
  const { problem } = usePanelContext();
  const { submissions } = useExam();
  const { id = "" } = useParams();
  const entry = submissions.find((s) => s.type === "CODE" && s.id === id && s.problemId === problem.id);
  const info = useRecord<CodeSubmissionInfo>(() => getCodeSubmissionInfo(id), id);
  if (!entry || entry.type !== "CODE" || !info) return null;
  const overall = submissionResult(entry.overall, entry.score, problem.score);
  return (
    <div className="flex flex-col gap-4 p-4 text-[13px]" data-testid="submission-detail">
      <table className="w-full border-collapse">
        <thead>
          <tr>
            <th className={th}>{t("ExamWindow.Panel.History.Submission.Header.Subtask")}</th>
            <th className={th}>{t("ExamWindow.Panel.History.Submission.Header.Status")}</th>
            <th className={th}>{t("ExamWindow.Panel.History.Submission.Header.Score")}</th>
          </tr>
        </thead>
        <tbody>
          {info.groups.map((status, i) => {
            const full = problem.subtaskScores[i] ?? 0;
            const points = status === "ACCEPTED" ? full : 0;
            return (
              <tr key={i}>
                <td className={td}>{t("ExamWindow.Panel.History.Submission.Entry.Name", { index: i + 1 })}</td>
                <td className={td}>
                  <ResultText status={status} warned={points < full} />
                </td>
                <td className={td}>{`${points} / ${full}`}</td>
              </tr>
            );
          })}
          <tr className="font-semibold">
            <td className={td}>{t("ExamWindow.Panel.History.Submission.Entry.Overall")}</td>
            <td className={td}>
              <ResultText status={overall.status} warned={overall.warned} />
            </td>
            <td className={td}>{`${entry.score} / ${problem.score}`}</td>
          </tr>
        </tbody>
      </table>
      {info.error !== null && (
        <section className="flex flex-col gap-1">
          <h3 className="font-semibold">{t("ExamWindow.Panel.History.Submission.Entry.Error")}</h3>
          <pre className="overflow-x-auto whitespace-pre-wrap font-mono text-[13px] text-red-700 dark:text-red-400">{info.error}</pre>
        </section>
      )}
      <SourceSection language={info.language} source={info.source} />
    </div>
  );
}

function SourceSection({ language, source }: { language: string; source: string }) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const lang = highlightLanguage(language);
  const html = hljs.getLanguage(lang) ? hljs.highlight(source, { language: lang, ignoreIllegals: true }).value : null;
  const copy = () =>
    bridge()
      .clipboard.writeText(source)
      .then(() => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1000);
      })
      .catch(() => {});
  return (
    <section className="flex flex-col gap-1" data-testid="source">
      <div className="flex items-center gap-2">
        <h3 className="font-semibold">{t("ExamWindow.Panel.History.Submission.Entry.Source")}</h3>
        <span className="text-muted">{languageOf(language)?.name ?? language}</span>
        <button type="button" onClick={copy} className="ml-auto flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-fg/10">
          {copied ? <Check size={13} /> : <Copy size={13} />}
          {t("ExamWindow.Article.Copy")}
        </button>
      </div>
      <pre className="hljs overflow-x-auto rounded-md border border-line p-3 font-mono text-[13px]" data-language={lang}>
        {html !== null ? <code dangerouslySetInnerHTML={{ __html: html }} /> : <code>{source}</code>}
      </pre>
    </section>
  );
}

export function TestRunDetail() {
  const name = useName();
  const { t } = useTranslation();
  const { problem, base } = usePanelContext();
  const { setCases } = useCode();
  const navigate = useNavigate();
  const { id = "" } = useParams();
  const info = useRecord<TestCodeInfo>(() => getTestCodeInfo(id), id);
  const [confirming, setConfirming] = useState(false);
  if (!info) return null;
  const examples = problem.examples.length;
  const restore = () => {
    setCases(problem.id, () =>
      info.testCases.slice(examples).slice(0, MAX_CUSTOM_CASES).map((c) => ({ input: c.input, target: c.target })),
    );
    setConfirming(false);
    navigate(`${base}/test`);
  };
  return (
    <div className="flex flex-col gap-4 p-4 text-[13px]" data-testid="test-detail">
      <PanelSlot>
        <Button variant="outline" onClick={() => setConfirming(true)}>
          {t("ExamWindow.Panel.History.Test.Restore.Button")}
        </Button>
      </PanelSlot>
      <Dialog open={confirming} onClose={() => setConfirming(false)} className="relative z-50">
        <div className="fixed inset-0 bg-black/40" aria-hidden />
        <div className="fixed inset-0 flex items-center justify-center p-4">
          <DialogPanel className="flex w-96 flex-col gap-3 rounded-lg border border-line bg-card p-5 text-fg" data-testid="restore-dialog">
            <DialogTitle className="text-[15px] font-semibold">{t("ExamWindow.Panel.History.Test.Restore.Button")}</DialogTitle>
            <p className="text-[13px]">{t("ExamWindow.Panel.History.Test.Restore.Message")}</p>
            <div className="flex justify-end gap-2">
              <Button variant="outline" onClick={() => setConfirming(false)} aria-label={name("cancel")}>
                <X size={14} />
              </Button>
              <Button variant="strong" onClick={restore} autoFocus>
                {t("ExamWindow.Panel.History.Test.Restore.Confirm")}
              </Button>
            </div>
          </DialogPanel>
        </div>
      </Dialog>
      <table className="w-full border-collapse">
        <thead>
          <tr>
            <th className={th}>{t("ExamWindow.Panel.History.Test.Testcase")}</th>
            <th className={th}>{t("ExamWindow.Panel.History.Test.Status")}</th>
            <th className={th}>{t("ExamWindow.Panel.History.Test.Time")}</th>
            <th className={th}>{t("ExamWindow.Panel.History.Test.Memory")}</th>
          </tr>
        </thead>
        <tbody>
          {info.testCases.map((c, i) => (
            <tr key={i} data-testid="test-detail-row">
              <td className={td}>
                {i < examples
                  ? t("ExamWindow.Panel.Test.Example", { id: i + 1 })
                  : t("ExamWindow.Panel.Test.Custom", { id: i - examples + 1 })}
              </td>
              <td className={td}>
                <ResultText status={c.status} />
              </td>
              <td className={td}>{t("ExamWindow.Panel.Test.Entry.TimeValue", { time: c.time })}</td>
              <td className={td}>{memoryText(c.memory) ?? ""}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <SourceSection language={info.language} source={info.source} />
    </div>
  );
}

export function TestPanel() {
  const name = useName();
  const { t } = useTranslation();
  const ctx = usePanelContext();
  const { problem, base } = ctx;
  const code = useCode();
  const navigate = useNavigate();
  const cases = code.cases(problem.id);
  const result = code.result(problem.id);
  const examples = problem.examples.length;
  const params = useParams();
  const selected = params.id !== undefined;

  const run = async () => {
    if (code.pending) return;
    const language = code.language;
    const source = code.source(problem.id, language);
    const testCases = [...problem.examples.map((e) => ({ input: e.input, target: e.target })), ...cases];
    try {
      const id = await code.judge("test", () => testCode(problem.id, language, source, testCases));
      code.setResult(problem.id, await getTestCodeInfo(id));
    } catch (e) {
      toastError(t, e);
    }
  };
  const add = () => {
    code.setCases(problem.id, (c) => addCase(c, { input: "", target: "" }));
    navigate(`${base}/test/custom/${cases.length}`);
  };
  const remove = (i: number) => {
    code.setCases(problem.id, (c) => removeCase(c, i));
    navigate(`${base}/test`);
  };

  return (
    <Split
      list={
        <>
          <PanelSlot>
            <LoadingButton variant="strong" loading={code.pending === "test"} disabled={code.pending !== null} onClick={() => void run()}>
              <Play size={14} aria-hidden />
              {t("ExamWindow.Panel.Test.Run")}
            </LoadingButton>
          </PanelSlot>
          {problem.examples.map((_, i) => (
            <NavLink key={`e${i}`} to={`${base}/test/example/${i}`} className={row} data-testid="test-row" data-kind="example">
              <Badge letter="E" tone="bg-green-700" />
              {t("ExamWindow.Panel.Test.Example", { id: i + 1 })}
              {result?.testCases[i] && (
                <span className="ml-auto">
                  <ResultText status={result.testCases[i].status} />
                </span>
              )}
            </NavLink>
          ))}
          {cases.map((_, i) => {
            const r = result?.testCases[examples + i];
            return (
              <NavLink key={`c${i}`} to={`${base}/test/custom/${i}`} className={`group ${row}`} data-testid="test-row" data-kind="custom">
                <Badge letter="C" tone="bg-purple-700" />
                {t("ExamWindow.Panel.Test.Custom", { id: i + 1 })}
                <span className="ml-auto group-hover:hidden">{r && <ResultText status={r.status} />}</span>
                <button
                  type="button"
                  aria-label={name("remove")}
                  className="ml-auto hidden rounded p-0.5 hover:bg-fg/10 group-hover:block"
                  onClick={(e) => {
                    e.preventDefault();
                    remove(i);
                  }}
                >
                  <X size={14} />
                </button>
              </NavLink>
            );
          })}
          {cases.length < MAX_CUSTOM_CASES && (
            <button type="button" onClick={add} className={`${row} text-muted`} data-testid="add-case">
              <Plus size={14} aria-hidden />
              {t("ExamWindow.Panel.Test.Add")}
            </button>
          )}
        </>
      }
    >
      {selected ? <Outlet context={ctx} /> : <Placeholder text={t("ExamWindow.Panel.Test.Placeholder")} />}
    </Split>
  );
}

function CaseRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-[12px] font-semibold text-muted">{label}</span>
      {children}
    </div>
  );
}

const mono = "whitespace-pre-wrap break-all rounded-md border border-line bg-card px-3 py-2 font-mono text-[13px] select-text min-h-9";

function ResultRows({ index }: { index: number }) {
  const { t } = useTranslation();
  const { problem } = usePanelContext();
  const result = useCode().result(problem.id);
  const c = result?.testCases[index];
  const error = c?.error ?? result?.error ?? null;
  return (
    <>
      <CaseRow label={t("ExamWindow.Panel.Test.Entry.Output")}>
        <pre className={mono} data-testid="case-output">{c?.output ?? ""}</pre>
      </CaseRow>
      {error !== null && (
        <CaseRow label={t("ExamWindow.Panel.Test.Entry.Error")}>
          <pre className={`${mono} text-red-700 dark:text-red-400`}>{error}</pre>
        </CaseRow>
      )}
      {c && c.memory !== 0 && (
        <CaseRow label={t("ExamWindow.Panel.Test.Entry.Memory")}>
          <span className="text-[13px]" data-testid="case-memory">{memoryText(c.memory)}</span>
        </CaseRow>
      )}
      {c && c.time !== 0 && (
        <CaseRow label={t("ExamWindow.Panel.Test.Entry.Time")}>
          <span className="text-[13px]">{t("ExamWindow.Panel.Test.Entry.TimeValue", { time: c.time })}</span>
        </CaseRow>
      )}
    </>
  );
}

export function ExampleCase() {
  const { t } = useTranslation();
  const { problem } = usePanelContext();
  const i = Number(useParams().id);
  const example = problem.examples[i];
  if (!example) return null;
  return (
    <div className="flex flex-col gap-3 p-4" data-testid="case-view">
      <CaseRow label={t("ExamWindow.Panel.Test.Entry.Input")}>
        <pre className={mono}>{example.input}</pre>
      </CaseRow>
      <CaseRow label={t("ExamWindow.Panel.Test.Entry.Target")}>
        <pre className={mono}>{example.target}</pre>
      </CaseRow>
      <ResultRows index={i} />
    </div>
  );
}

export function CustomCase() {
  const { t } = useTranslation();
  const { problem } = usePanelContext();
  const code = useCode();
  const i = Number(useParams().id);
  const cases = code.cases(problem.id);
  const c = cases[i];
  if (!c) return null;
  const edit = (next: { input: string; target: string }) => code.setCases(problem.id, (all) => updateCase(all, i, next));
  const area = `${mono} w-full resize-y outline-none focus:border-primary-strong placeholder:text-muted`;
  return (
    <div className="flex flex-col gap-3 p-4" data-testid="case-view">
      <CaseRow label={t("ExamWindow.Panel.Test.Entry.Input")}>
        <textarea
          autoFocus
          className={area}
          rows={3}
          value={c.input}
          placeholder={t("ExamWindow.Panel.Test.Entry.InputPlaceholder")}
          aria-label={t("ExamWindow.Panel.Test.Entry.Input")}
          onChange={(e) => edit({ ...c, input: e.target.value })}
        />
      </CaseRow>
      <CaseRow label={t("ExamWindow.Panel.Test.Entry.Target")}>
        <textarea
          className={area}
          rows={3}
          value={c.target}
          placeholder={t("ExamWindow.Panel.Test.Entry.TargetPlaceholder")}
          aria-label={t("ExamWindow.Panel.Test.Entry.Target")}
          onChange={(e) => edit({ ...c, target: e.target.value })}
        />
      </CaseRow>
      <ResultRows index={problem.examples.length + i} />
    </div>
  );
}
