import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useName } from "../../i18n/names";
import { Navigate, useNavigate, useParams } from "react-router";
import { useTranslation } from "react-i18next";
import { Bookmark, Code } from "lucide-react";
import { bridge } from "../../bridge";
import { toastError } from "../../lib/action";
import { submitChoice, submitFile, submitText } from "../../lib/commands";
import type { ClientError } from "../../lib/errors";
import { FILE_ANSWER_EXTENSION, createDebouncer, isAnswered, isZipPath, latestAnswers } from "../../lib/exam";
import { codeReturnIndex, problemPath, routeIndex, sheetRoute } from "../../lib/examRoutes";
import { useCode } from "../../providers/code";
import { Button } from "../../widgets/ui";
import { fileDialogTexts } from "../../widgets/fileDialog";
import { useAutoHeight } from "../../widgets/autoHeight";
import type { Problem, Submission } from "../../lib/schemas";
import { useExam } from "../../providers/exam";
import { useUser } from "../../providers/session";
import { ErrorLine } from "../../widgets/ErrorLine";
import { FileDropField } from "../../widgets/FileDropField";
import { Markdown } from "../../widgets/Markdown";
import { useUploadAction } from "../../widgets/upload";
import { ExamBody, ExamFooter, ExamHeader } from "./frame";

export const TEXT_DEBOUNCE_MS = 200;

// "/exam": the answer sheet, or the code page for a contest with code problems.
export function ExamIndex() {
  const user = useUser();
  if (user.contest.code) return <Navigate to="/exam/algorithm/0" replace />;
  return <AnswerSheet />;
}

// "/exam/sheet/:index": the answer sheet at that problem's card, in any contest (the code page's
// list leads here for choice, text and file problems).
export function SheetAtProblem() {
  const { problems } = useExam();
  const route = sheetRoute(problems, routeIndex(useParams().index));
  if ("to" in route) return <Navigate to={route.to} replace />;
  return <AnswerSheet focus={route.focus} />;
}

function ShowWindow() {
  useEffect(() => {
    bridge().window.show().catch((e) => console.error("Failed to show the window:", e));
  }, []);
  return null;
}

function useTextAnswers() {
  const { t } = useTranslation();
  const { addFlush } = useExam();
  const debouncer = useMemo(
    () =>
      createDebouncer<string>(TEXT_DEBOUNCE_MS, (problemId, text) =>
        submitText(problemId, text).catch((e) => toastError(t, e)),
      ),
    // The translation function only formats the toast.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => addFlush(() => debouncer.flush()), [addFlush, debouncer]);
  // A page that is hidden or unloaded sends what it still holds.
  useEffect(() => {
    const onHide = () => {
      if (document.visibilityState === "hidden") void debouncer.flush();
    };
    const onPageHide = () => void debouncer.flush();
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", onPageHide);
    return () => {
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", onPageHide);
      void debouncer.flush();
    };
  }, [debouncer]);
  return debouncer;
}

export function AnswerSheet({ focus = null }: { focus?: number | null }) {
  const { problems, submissions } = useExam();
  const latest = useMemo(() => latestAnswers(submissions), [submissions]);
  const [bookmarks, setBookmarks] = useState<number[]>([]);
  const text = useTextAnswers();
  const toggle = (n: number) => setBookmarks((b) => (b.includes(n) ? b.filter((x) => x !== n) : [...b, n]));
  // Opened at a problem: its card is at the top and has the focus, so the next Tab is its answer.
  const target = focus === null ? undefined : problems[focus]?.number;
  useLayoutEffect(() => {
    if (target === undefined) return;
    const card = document.getElementById(`problem-${target}`);
    card?.scrollIntoView({ block: "start" });
    card?.focus({ preventScroll: true });
  }, [target]);
  return (
    <>
      <ShowWindow />
      <ExamHeader />
      <ExamBody minWidth={400}>
        <div className="h-full overflow-y-auto px-8 py-8" data-testid="answer-sheet">
          <div className="mx-auto grid max-w-[1344px] grid-cols-[272px_minmax(600px,1fr)_272px] gap-8">
            <Navigator problems={problems} latest={latest} bookmarks={bookmarks} />
            <div className="flex min-w-0 flex-col gap-8">
              {problems.map((p) =>
                p.type === "CODE" ? null : (
                  <ProblemCard
                    key={p.id}
                    problem={p}
                    latest={latest.get(p.id)}
                    bookmarked={bookmarks.includes(p.number)}
                    onBookmark={() => toggle(p.number)}
                    onText={(v) => text.schedule(p.id, v)}
                  />
                ),
              )}
            </div>
            <div />
          </div>
        </div>
      </ExamBody>
      <ExamFooter />
    </>
  );
}

function Navigator({
  problems,
  latest,
  bookmarks,
}: {
  problems: Problem[];
  latest: Map<string, Submission>;
  bookmarks: number[];
}) {
  const name = useName();
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { lastProblem } = useCode();
  // Focus moves to the card too, so the next Tab goes into its answer, not to the next number.
  const go = (n: number) => {
    const card = document.getElementById(`problem-${n}`);
    card?.scrollIntoView({ behavior: "smooth", block: "start" });
    card?.focus({ preventScroll: true });
  };
  const back = codeReturnIndex(problems, lastProblem.current);
  return (
    <nav className="sticky top-8 self-start rounded-lg border border-line bg-bg p-4" data-testid="navigator" aria-label={name("problems")}>
      {back !== null && (
        <Button
          variant="outline"
          className="mb-4 w-full"
          data-testid="to-code"
          onClick={() => navigate(problemPath(problems, back))}
        >
          <Code size={14} aria-hidden />
          {t("ExamWindow.Sheet.ToCode")}
        </Button>
      )}
      <div className="flex flex-wrap gap-2">
        {problems.map((p, i) => {
          const answered = isAnswered(latest.get(p.id));
          return (
            <button
              key={p.id}
              type="button"
              data-answered={answered}
              data-bookmarked={bookmarks.includes(p.number)}
              data-type={p.type}
              // A code problem has no card here: its button opens its code page.
              onClick={() => (p.type === "CODE" ? navigate(problemPath(problems, i)) : go(p.number))}
              className={`relative flex size-8 items-center justify-center rounded-md border text-[13px] font-medium ${
                answered ? "border-green-700 bg-green-700 text-white" : "border-line hover:bg-fg/5"
              }`}
            >
              {p.number}
              {bookmarks.includes(p.number) && (
                <Bookmark size={12} className="absolute -top-1.5 -right-1 fill-amber-500 text-amber-500" aria-hidden />
              )}
            </button>
          );
        })}
      </div>
      <ul className="mt-4 flex flex-col gap-1.5 text-[12px]">
        <li className="flex items-center gap-2">
          <span className="size-3 rounded-sm border border-line" aria-hidden />
          제출하지 않음
        </li>
        <li className="flex items-center gap-2">
          <span className="size-3 rounded-sm bg-green-700" aria-hidden />
          제출 완료
        </li>
        <li className="flex items-center gap-2">
          <Bookmark size={12} className="fill-amber-500 text-amber-500" aria-hidden />
          북마크
        </li>
      </ul>
    </nav>
  );
}

const noSelect = { p: ({ children }: { children?: ReactNode }) => <p>{children}</p> };

function ProblemCard({
  problem,
  latest,
  bookmarked,
  onBookmark,
  onText,
}: {
  problem: Exclude<Problem, { type: "CODE" }>;
  latest: Submission | undefined;
  bookmarked: boolean;
  onBookmark(): void;
  onText(text: string): void;
}) {
  const { t } = useTranslation();
  return (
    <section
      id={`problem-${problem.number}`}
      data-testid="problem-card"
      data-type={problem.type}
      tabIndex={-1}
      className="scroll-mt-8 rounded-lg border border-line bg-bg p-6 outline-none"
    >
      <div className="mb-4 flex items-start justify-between gap-4">
        <h2 className="text-xl font-bold">
          {`${problem.number}. ${problem.title}`}{" "}
          <span className="text-[13px] font-normal text-muted">{t("ExamWindow.Article.Point", { point: problem.score })}</span>
        </h2>
        <button
          type="button"
          aria-label="북마크"
          aria-pressed={bookmarked}
          onClick={onBookmark}
          className={`flex size-8 shrink-0 items-center justify-center rounded-md border ${
            bookmarked ? "border-amber-500 text-amber-600" : "border-line text-muted hover:bg-fg/5"
          }`}
        >
          <Bookmark size={16} className={bookmarked ? "fill-amber-500" : ""} />
        </button>
      </div>
      <div className="mb-5 flex flex-col gap-[1lh] leading-relaxed select-none" data-testid="statement">
        <Markdown text={problem.description} overrides={noSelect} />
      </div>
      {problem.type === "CHOICE" && (
        <ChoiceAnswer problem={problem} chosen={latest?.type === "CHOICE" ? latest.choice : null} />
      )}
      {problem.type === "TEXT" && (
        <TextAnswer initial={latest?.type === "TEXT" ? latest.text : ""} onChange={onText} />
      )}
      {problem.type === "FILE" && (
        <FileAnswer problemId={problem.id} file={latest?.type === "FILE" ? latest.file : null} />
      )}
    </section>
  );
}

function ChoiceAnswer({ problem, chosen }: { problem: Extract<Problem, { type: "CHOICE" }>; chosen: number | null }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-2" role="group" aria-label={problem.title}>
      {problem.choices.map((c, i) => {
        const n = i + 1;
        const on = chosen === n;
        return (
          <button
            key={i}
            type="button"
            data-testid="choice"
            aria-pressed={on}
            onClick={(e) => {
              // A link or a copy button inside the choice's text is not a vote for the choice.
              const inner = (e.target as Element).closest("a, button");
              if (inner !== null && inner !== e.currentTarget) return;
              submitChoice(problem.id, n).catch((err) => toastError(t, err));
            }}
            className={`flex items-start gap-2 rounded-md border px-3 py-2 text-left text-[14px] ${
              on ? "border-amber-500 bg-amber-500/15" : "border-line hover:bg-fg/5"
            }`}
          >
            <span className="font-semibold">{`${n}.`}</span>
            <span className="min-w-0 flex-1 [&>p]:inline">
              <Markdown text={c} />
            </span>
          </button>
        );
      })}
    </div>
  );
}

// The shown text is the latest stored answer until the candidate first types here; from then on
// it is the candidate's own. (A stored answer that arrives after the card appeared, e.g. after a
// restart, must not be replaced by the first keystroke.)
function TextAnswer({ initial, onChange }: { initial: string; onChange(text: string): void }) {
  const [text, setText] = useState(initial);
  const typed = useRef(false);
  useEffect(() => {
    if (!typed.current) setText(initial);
  }, [initial]);
  const ref = useRef<HTMLTextAreaElement>(null);
  useAutoHeight(ref, text, 96, 288);
  return (
    <textarea
      ref={ref}
      value={text}
      placeholder="답변을 입력하세요..."
      aria-label="답변을 입력하세요..."
      onChange={(e) => {
        typed.current = true;
        setText(e.target.value);
        onChange(e.target.value);
      }}
      className="w-full resize-none rounded-md border border-line bg-bg px-3 py-2 text-[14px] outline-none select-text placeholder:text-muted focus:border-primary-strong"
    />
  );
}

function FileAnswer({ problemId, file }: { problemId: string; file: { name: string; size: number } | null }) {
  const { t } = useTranslation();
  // Followed to the transfer's end: "submit_file" returns before the file has arrived.
  const upload = useUploadAction((path: string) => submitFile(problemId, path), true);
  // The path chosen in this window, for the folder link.
  const [path, setPath] = useState<string | null>(null);
  // A file that is not a ".zip" is refused here, with the reason, rather than dropped in silence.
  const [refused, setRefused] = useState(false);
  const start = (chosen: string) => {
    if (upload.running) return;
    if (!isZipPath(chosen)) {
      setRefused(true);
      return;
    }
    setRefused(false);
    setPath(chosen);
    void upload.run(chosen);
  };
  const reveal = (chosen: string) => bridge().opener.revealItemInDir(chosen).catch((e) => console.error(e));
  const select = async () => {
    try {
      const chosen = await bridge().dialog.open({
        ...fileDialogTexts(t),
        filters: [{ name: t("File.Filter.Zip"), extensions: [FILE_ANSWER_EXTENSION] }],
        multiple: false,
      });
      if (typeof chosen === "string") start(chosen);
    } catch (e) {
      console.error(e);
    }
  };
  return (
    <div className="flex flex-col gap-2">
      {refused ? (
        <ErrorLine error={NOT_ZIP} messages={{ BAD_REQUEST: "File.OnlyZip" }} />
      ) : (
        <ErrorLine error={upload.error} />
      )}
      <FileDropField
        info={file ? { name: file.name, size: file.size, icon: "FileArchive" } : null}
        progress={upload.running ? (upload.progress ?? { fileId: "", status: "PENDING", progress: 0 }) : null}
        onDrop={start}
        onSelect={() => void select()}
        onReveal={path === null ? undefined : () => void reveal(path)}
        className="rounded-md"
      />
    </div>
  );
}

const NOT_ZIP: ClientError = { message: "BAD_REQUEST", args: [] };
