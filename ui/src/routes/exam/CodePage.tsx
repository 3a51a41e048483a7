import { Suspense, lazy, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useName } from "../../i18n/names";
import { createPortal } from "react-dom";
import { Navigate, NavLink, Outlet, useMatch, useNavigate, useOutletContext, useParams } from "react-router";
import { Trans, useTranslation } from "react-i18next";
import { Group, Panel, Separator } from "react-resizable-panels";
import { Ban, CircleCheck, Code, FileArchive, FileText, ListChecks, PanelBottom, PanelLeft, PencilLine, RotateCw, Send, X } from "lucide-react";
import { bridge } from "../../bridge";
import { toastError } from "../../lib/action";
import { languageStop, submitCode } from "../../lib/commands";
import { LANGUAGES, bestScore, scoreTone, type LanguageKey } from "../../lib/code";
import { isAnswered, latestAnswers } from "../../lib/exam";
import { codePageRoute, problemPath, routeIndex } from "../../lib/examRoutes";
import { languageStatusSchema, type LanguageServerId, type Problem } from "../../lib/schemas";
import { useCode } from "../../providers/code";
import { useFedValue } from "../../providers/feed";
import { useExam } from "../../providers/exam";
import { useSettings } from "../../providers/settings";
import type { EditorAttach } from "../../widgets/CodeEditor";
import { Article, Markdown } from "../../widgets/Markdown";
import { StoredPanel } from "../../widgets/StoredPanel";
import { ProgressBar, Spinner } from "../../widgets/ui";
import { ExamBody, ExamFooter, ExamHeader, HeaderSeparator, headerButton, iconButton } from "./frame";

// The editor is most of the bundle's weight: only this page loads it.
const CodeEditor = lazy(() => import("../../widgets/CodeEditor").then((m) => ({ default: m.CodeEditor })));

export type CodeProblem = Extract<Problem, { type: "CODE" }>;

export interface PanelContext {
  problem: CodeProblem;
  index: number;
  base: string;
  // The open panel's own buttons go into the panel header through this element.
  slot: HTMLElement | null;
}

export function usePanelContext(): PanelContext {
  return useOutletContext<PanelContext>();
}

export function PanelSlot({ children }: { children: ReactNode }) {
  const { slot } = usePanelContext();
  return slot ? createPortal(children, slot) : null;
}

// The language-server client's hooks (the router sets them).
let editorAttach: EditorAttach | undefined;
let restartServer: (id: LanguageServerId) => Promise<unknown> = (id) => languageStop({ id });
export function setEditorAttach(f: EditorAttach | undefined, restart?: (id: LanguageServerId) => Promise<unknown>): void {
  editorAttach = f;
  restartServer = restart ?? ((id) => languageStop({ id }));
}

function ShowWindow() {
  useEffect(() => {
    bridge().window.show().catch((e) => console.error("Failed to show the window:", e));
  }, []);
  return null;
}

export function CodePage() {
  const { problems } = useExam();
  const params = useParams();
  const index = routeIndex(params.index);
  const route = codePageRoute(problems, index);
  if (!route.show) return route.to === null ? <NoCodeProblem /> : <Navigate to={route.to} replace />;
  return <CodeProblemPage problem={problems[index!] as CodeProblem} index={index!} />;
}

// Only while the exam has no problem at all: an empty page in words, rather than a bounce back.
function NoCodeProblem() {
  const { t } = useTranslation();
  return (
    <>
      <ShowWindow />
      <ExamHeader />
      <ExamBody>
        <div className="flex h-full flex-col items-center justify-center gap-3 text-muted" data-testid="no-code-problem">
          <Code size={32} aria-hidden />
          <p className="text-[14px]">{t("ExamWindow.Sheet.NoCode")}</p>
        </div>
      </ExamBody>
      <ExamFooter />
    </>
  );
}

function CodeProblemPage({ problem, index }: { problem: CodeProblem; index: number }) {
  const name = useName();
  const { t } = useTranslation();
  const navigate = useNavigate();
  const code = useCode();
  const { shown } = useSettings();
  const base = `/exam/algorithm/${index}`;
  const history = useMatch(`${base}/history/*`);
  const test = useMatch(`${base}/test/*`);
  const panel = history ? "history" : test ? "test" : null;
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const [mounted, setMounted] = useState(false);
  const current = useRef(index);
  current.current = index;
  code.lastProblem.current = index;

  // The page opens with the history panel.
  const first = useRef(true);
  useEffect(() => {
    if (first.current && panel === null) navigate(`${base}/history`, { replace: true });
    first.current = false;
  }, [base, navigate, panel]);

  // A second click before the state shows the run is ignored, not reported as an error.
  const submitting = useRef(false);
  const submit = async () => {
    if (code.pending || submitting.current) return;
    submitting.current = true;
    const language = code.language;
    const source = code.source(problem.id, language);
    navigate(`${base}/history`);
    try {
      const id = await code.judge("submit", () => submitCode(problem.id, language, source));
      if (current.current === index) navigate(`${base}/history/submit/${encodeURIComponent(id)}`, { replace: true });
    } catch (e) {
      toastError(t, e);
    } finally {
      submitting.current = false;
    }
  };

  return (
    <>
      {mounted && <ShowWindow />}
      <ExamHeader
        right={
          <>
            <LanguageSelect />
            <HeaderSeparator />
            <button
              type="button"
              className={`${headerButton} font-medium`}
              // Busy rather than disabled during its own run, so it keeps the keyboard focus.
              disabled={code.pending === "test"}
              aria-disabled={code.pending === "submit" || undefined}
              aria-busy={code.pending === "submit"}
              onClick={() => void submit()}
              data-testid="submit-code"
            >
              {code.pending === "submit" ? <Spinner size={14} /> : <Send size={14} aria-hidden />}
              {t("ExamWindow.Header.Submit")}
            </button>
            <HeaderSeparator />
            <button
              type="button"
              aria-label={name("sidebar")}
              aria-pressed={code.sidebar}
              data-active={code.sidebar}
              className={iconButton}
              onClick={() => code.setSidebar(!code.sidebar)}
            >
              <PanelLeft size={16} />
            </button>
            <button
              type="button"
              aria-label={name("panel")}
              aria-pressed={panel !== null}
              data-active={panel !== null}
              className={iconButton}
              onClick={() => navigate(panel ? base : `${base}/history`)}
            >
              <PanelBottom size={16} />
            </button>
          </>
        }
      />
      <ExamBody minWidth={920}>
        <Group orientation="vertical" className="min-h-0 flex-1">
          <Panel id="upper" minSize={100} className="flex min-h-0">
            {code.sidebar && <Sidebar current={index} panel={panel} />}
            <Group orientation="horizontal" className="min-w-0 flex-1">
              <StoredPanel storageKey="resize-algorithm" defaultSize="50%" minSize={200} maxSize={660} id="statement">
                <Statement problem={problem} />
              </StoredPanel>
              <Separator className="w-1 bg-line hover:bg-primary/50 data-[separator=active]:bg-primary" />
              <Panel id="editor" minSize={360} className="flex min-w-0 flex-col">
                <TabHeader icon={<Code size={14} aria-hidden />}>{t("ExamWindow.Tabs.Editor")}</TabHeader>
                <div className="min-h-0 flex-1">
                  <Suspense fallback={null}>
                    <CodeEditor
                      problemId={problem.id}
                      language={code.language}
                      theme={shown}
                      initialSource={code.source}
                      onChange={code.setSource}
                      onCursor={code.setCursor}
                      onMount={() => setMounted(true)}
                      attach={(e, m, l, f) => editorAttach?.(e, m, l, f)}
                    />
                  </Suspense>
                </div>
              </Panel>
            </Group>
          </Panel>
          {panel && (
            <>
              <Separator className="h-1 bg-line hover:bg-primary/50 data-[separator=active]:bg-primary" />
              <StoredPanel storageKey="algorithm-panel" defaultSize="36%" minSize={100} id="bottom" className="flex min-h-0 flex-col">
                <div className="flex h-11 shrink-0 items-center gap-1 border-b border-line bg-card px-2">
                  <PanelTab to={`${base}/history`} active={panel === "history"}>
                    {t("ExamWindow.Panel.History.Title")}
                  </PanelTab>
                  <PanelTab to={`${base}/test`} active={panel === "test"}>
                    {t("ExamWindow.Panel.Test.Title")}
                  </PanelTab>
                  <div ref={setSlot} className="ml-auto flex items-center gap-2" data-testid="panel-slot" />
                  <button type="button" aria-label={name("closePanel")} className={iconButton} onClick={() => navigate(base)}>
                    <X size={16} />
                  </button>
                </div>
                <div className="min-h-0 flex-1">
                  <Outlet context={{ problem, index, base, slot } satisfies PanelContext} />
                </div>
              </StoredPanel>
            </>
          )}
        </Group>
      </ExamBody>
      <ExamFooter
        right={
          <>
            <JudgeProgressItem />
            <span data-testid="cursor">{code.cursor ? `${code.cursor.line}:${code.cursor.column}` : ""}</span>
            <LanguageServerStatus />
          </>
        }
      />
    </>
  );
}

function PanelTab({ to, active, children }: { to: string; active: boolean; children: ReactNode }) {
  return (
    <NavLink
      to={to}
      aria-current={active ? "page" : undefined}
      className={`rounded-md px-3 py-1 text-[13px] ${active ? "bg-fg/10 font-semibold text-fg" : "text-muted hover:text-fg"}`}
    >
      {children}
    </NavLink>
  );
}

function TabHeader({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-9 shrink-0 items-center gap-1.5 border-b border-line bg-card px-3 text-[13px] font-medium">
      {icon}
      {children}
    </div>
  );
}

function LanguageSelect() {
  const name = useName();
  const code = useCode();
  return (
    <select
      aria-label={name("language")}
      data-testid="language"
      value={code.language}
      onChange={(e) => code.setLanguage(e.target.value as LanguageKey)}
      className="h-7 rounded-md border border-line bg-bg px-2 text-[13px] text-fg"
    >
      {LANGUAGES.map((l) => (
        <option key={l.key} value={l.key}>
          {l.name}
        </option>
      ))}
    </select>
  );
}

const DOT: Record<ReturnType<typeof scoreTone>, string> = {
  none: "bg-gray-400",
  zero: "bg-red-500",
  partial: "bg-amber-500",
  full: "bg-green-500",
};

// Every problem in list order: a code problem opens here, any other at its card on the answer sheet.
function Sidebar({ current, panel }: { current: number; panel: "history" | "test" | null }) {
  const name = useName();
  const { t } = useTranslation();
  const { problems, submissions } = useExam();
  const latest = useMemo(() => latestAnswers(submissions), [submissions]);
  const navigate = useNavigate();
  return (
    <nav className="flex w-[300px] shrink-0 flex-col overflow-y-auto border-r border-line bg-card py-1" data-testid="sidebar" aria-label={name("problems")}>
      {problems.map((p, i) => {
        const row = `flex h-[30px] shrink-0 items-center gap-2 px-3 text-left text-[13px] ${
          i === current ? "bg-fg/10 font-medium" : "hover:bg-fg/5"
        }`;
        if (p.type !== "CODE") {
          const answered = isAnswered(latest.get(p.id));
          const Icon = KIND_ICONS[p.type];
          return (
            <button
              key={p.id}
              type="button"
              data-type={p.type}
              data-answered={answered}
              onClick={() => navigate(problemPath(problems, i))}
              className={row}
            >
              <Icon size={12} className={`shrink-0 ${answered ? "text-green-700 dark:text-green-400" : "text-muted"}`} aria-hidden />
              <span className="min-w-0 flex-1 truncate">{p.title}</span>
              <span className="text-[13px] text-muted">{t("ExamWindow.Article.Point", { point: p.score })}</span>
            </button>
          );
        }
        const best = bestScore(p.id, submissions);
        return (
          <button
            key={p.id}
            type="button"
            data-type={p.type}
            aria-current={i === current ? "page" : undefined}
            onClick={() => navigate(problemPath(problems, i, panel ?? "history"))}
            className={row}
          >
            <span className={`size-2 shrink-0 rounded-full ${DOT[scoreTone(best, p.score)]}`} data-tone={scoreTone(best, p.score)} />
            <span className="min-w-0 flex-1 truncate">{p.title}</span>
            <span className="text-[13px] text-muted">{`${best ?? 0}/${p.score}`}</span>
          </button>
        );
      })}
    </nav>
  );
}

const KIND_ICONS: Record<Exclude<Problem["type"], "CODE">, typeof ListChecks> = {
  CHOICE: ListChecks,
  TEXT: PencilLine,
  FILE: FileArchive,
};

const bold = { s: <strong /> };

function Statement({ problem }: { problem: CodeProblem }) {
  const { t } = useTranslation();
  return (
    <div className="flex h-full flex-col">
      <TabHeader icon={<FileText size={14} aria-hidden />}>{t("ExamWindow.Tabs.Article")}</TabHeader>
      <div className="min-h-0 flex-1 overflow-auto bg-card px-6 py-5" data-testid="statement">
        <Article>
          <h1 className="text-3xl font-bold">{`${problem.number}. ${problem.title}`}</h1>
          <p className="flex flex-wrap gap-x-4 border-y border-line py-2 text-[14px]" data-testid="limits">
            <span>
              <Trans i18nKey="ExamWindow.Article.Score" values={{ score: problem.score }} components={bold} />
            </span>
            <span>
              <Trans i18nKey="ExamWindow.Article.TimeLimit" values={{ timeLimit: problem.timeLimit }} components={bold} />
            </span>
            <span>
              <Trans
                i18nKey="ExamWindow.Article.MemoryLimit"
                values={{ memoryLimit: `${Math.floor(problem.memoryLimit / 1_048_576)}MB` }}
                components={bold}
              />
            </span>
          </p>
          <Markdown text={problem.description} />
        </Article>
      </div>
    </div>
  );
}

function JudgeProgressItem() {
  const { t } = useTranslation();
  const { progress } = useCode();
  const [visible, setVisible] = useState(false);
  // Shown while a payload is there; without one (before the first, after the end) it fades out.
  const active = progress !== null;
  useEffect(() => {
    if (active) setVisible(true);
  }, [active]);
  const percent = progress ? Math.round(progress.progress * 100) : 100;
  if (!visible) return null;
  return (
    <span
      data-testid="judge-progress"
      className={`flex shrink-0 items-center gap-2 whitespace-nowrap ${active ? "" : "opacity-0 transition-opacity delay-300 duration-1000"}`}
      onTransitionEnd={(e) => {
        // The bar's own width transition ends here too; only the item's fade hides it.
        if (e.target === e.currentTarget && e.propertyName === "opacity" && !active) setVisible(false);
      }}
    >
      <span data-testid="judge-progress-text">
        {t(`ExamWindow.Judge.Progress.${progress?.status ?? "FINISHED"}`)}
        {progress ? ` (${percent}%)` : ""}
      </span>
      <ProgressBar value={percent} className="h-1 w-36 shrink-0 rounded-full" />
    </span>
  );
}

function LanguageServerStatus() {
  const name = useName();
  // Kept by the window's feed, so the state seen before a visit to the answer sheet shows again.
  const status = useFedValue("language_status", languageStatusSchema, null);
  if (!status) return null;
  return (
    <span className="flex items-center gap-1.5" data-testid="lsp-status" data-state={status.state}>
      {status.state === "running" && <CircleCheck size={14} className="text-green-700 dark:text-green-400" aria-hidden />}
      {status.state === "loading" && <Spinner size={14} />}
      {status.state === "error" && <Ban size={14} className="text-red-700 dark:text-red-400" aria-hidden />}
      {status.server_name}
      {status.state === "error" && (
        <button
          type="button"
          aria-label={name("restart")}
          className="rounded p-0.5 hover:bg-fg/10"
          onClick={() => restartServer(status.id).catch((e) => console.error(e))}
        >
          <RotateCw size={12} />
        </button>
      )}
    </span>
  );
}
