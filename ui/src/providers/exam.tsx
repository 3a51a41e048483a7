import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import {
  getStoredProblems,
  getStoredSubmissions,
  getStoredTestCodes,
  isExamSessionActive,
  sendChat,
} from "../lib/commands";
import { chatMessage } from "../lib/exam";
import { createPushBatcher, createToastThrottle, PUSH_TOAST_MS, TOASTS_PER_FLUSH } from "../lib/pushBatch";
import { appendChat, CHAT_HISTORY_LIMIT, EMPTY_CHAT_LOG, type ChatEntryType, type ChatLog } from "../lib/chatLog";
import {
  answerRefusedSchema,
  problemListSchema,
  socketConnectionSchema,
  submissionListSchema,
  testCodeMapSchema,
  textEventSchema,
  type Problem,
  type Submission,
  type TestCodeMap,
} from "../lib/schemas";
import { useTranslation } from "react-i18next";
import { toastError } from "../lib/action";
import { EXAM_EVENTS, startFeeds, useFedStream, useFedValue } from "./feed";

export interface ExamData {
  problems: Problem[];
  submissions: Submission[];
  testCodes: TestCodeMap;
  connected: boolean;
  // The first read that failed, if any: its list starts empty and the next push fills it.
  failure?: unknown;
}

// The four stored lists, asked together once when the exam route opens. Their events are
// listened to first, so a push during the reads is not lost. A read that fails leaves its list
// empty rather than the window blank: the clock and the exit must stay usable.
export async function examLoader(): Promise<ExamData> {
  startFeeds(EXAM_EVENTS);
  let failure: unknown;
  const read = <T,>(p: Promise<T>, fallback: T) =>
    p.catch((e: unknown) => {
      failure ??= e;
      return fallback;
    });
  const [problems, submissions, testCodes, connected] = await Promise.all([
    read(getStoredProblems(), []),
    read(getStoredSubmissions(), []),
    read(getStoredTestCodes(), {}),
    read(isExamSessionActive(), false),
  ]);
  return failure === undefined
    ? { problems, submissions, testCodes, connected }
    : { problems, submissions, testCodes, connected, failure };
}

type Flush = () => Promise<void>;

interface ExamValue extends ExamData {
  // Pending answers that a page holds back (the text debounce) register here, so the exit
  // and a hidden page send them first.
  addFlush(f: Flush): () => void;
  flushAll(): Promise<void>;
}

const ExamContext = createContext<ExamValue | null>(null);

export function ExamDataProvider({ initial, children }: { initial: ExamData; children: ReactNode }) {
  const { t } = useTranslation();
  const problems = useFedValue("update_problem_list", problemListSchema, initial.problems);
  const submissions = useFedValue("update_submission_list", submissionListSchema, initial.submissions);
  const testCodes = useFedValue("update_test_codes", testCodeMapSchema, initial.testCodes);
  const connected = useFedValue("socket_connection", socketConnectionSchema, initial.connected);
  useEffect(() => {
    if (initial.failure !== undefined) toastError(t, initial.failure);
  }, [initial.failure, t]);
  // The server refused an answer for good, and it was dropped: the candidate learns which one.
  useFedStream("answer_refused", (payload) => {
    const parsed = answerRefusedSchema.safeParse(payload);
    if (!parsed.success) {
      console.error("Dropped answer_refused payload:", parsed.error);
      return;
    }
    const problem = problems.find((p) => p.id === parsed.data.problemId);
    toast.error(t("Error.Title"), {
      description: t("ExamWindow.AnswerRefused", { problem: problem?.number ?? parsed.data.problemId }),
    });
  });
  const flushes = useRef(new Set<Flush>());
  const addFlush = useCallback((f: Flush) => {
    flushes.current.add(f);
    return () => {
      flushes.current.delete(f);
    };
  }, []);
  const flushAll = useCallback(async () => {
    await Promise.all([...flushes.current].map((f) => f().catch((e) => console.error(e))));
  }, []);
  const value = useMemo(
    () => ({ problems, submissions, testCodes, connected, addFlush, flushAll }),
    [problems, submissions, testCodes, connected, addFlush, flushAll],
  );
  return <ExamContext.Provider value={value}>{children}</ExamContext.Provider>;
}

export function useExam(): ExamValue {
  const v = useContext(ExamContext);
  if (!v) throw new Error("useExam outside ExamDataProvider");
  return v;
}

interface ChatValue {
  chat: boolean;
  setChat(open: boolean): void;
  log: ChatLog;
  sending: boolean;
  // Resolves true when the message was sent (the input is then emptied).
  send(text: string): Promise<boolean>;
}

const ChatContext = createContext<ChatValue | null>(null);

export function ChatProvider({ children }: { children: ReactNode }) {
  const [chat, setChat] = useState(false);
  const [log, setLog] = useState<ChatLog>(EMPTY_CHAT_LOG);
  const [sending, setSending] = useState(false);
  const busy = useRef(false);
  // A flood's toasts reuse a few places, each shown again with a newer text, and stay up while
  // they are renewed: the web view keeps memory for every toast it draws anew, and toasts made
  // for each push would pile up for as long as their timers stand still (the pointer over them,
  // the window hidden). A place is let go when its text has not changed for a toast's lifetime.
  const slot = useRef(0);
  const expiry = useRef<(ReturnType<typeof setTimeout> | undefined)[]>([]);
  const toasts = useRef(
    createToastThrottle<string>((messages) => {
      for (const message of messages) {
        const at = slot.current;
        const id = `push-${at}`;
        toast.info(message, { id, position: "top-center", duration: Infinity });
        clearTimeout(expiry.current[at]);
        expiry.current[at] = setTimeout(() => toast.dismiss(id), PUSH_TOAST_MS);
        slot.current = (at + 1) % TOASTS_PER_FLUSH;
      }
    }),
  );
  const batcher = useRef(
    createPushBatcher<{ type: ChatEntryType; message: string }>(
      (items) => setLog((l) => appendChat(l, items)),
      undefined,
      CHAT_HISTORY_LIMIT,
    ),
  );

  const pushed = (type: "notice" | "chat") => (payload: unknown) => {
    const parsed = textEventSchema.safeParse(payload);
    if (!parsed.success) {
      console.error(`Dropped ${type} payload:`, parsed.error);
      return;
    }
    batcher.current.push({ type, message: parsed.data });
    toasts.current.push(parsed.data);
  };
  useEffect(
    () => () => {
      batcher.current.dispose();
      toasts.current.dispose();
      for (const timer of expiry.current) clearTimeout(timer);
    },
    [],
  );
  useFedStream("notice", pushed("notice"));
  useFedStream("chat", pushed("chat"));

  const send = useCallback(async (text: string) => {
    if (busy.current) return false;
    const message = chatMessage(text);
    if (message === null) return false;
    busy.current = true;
    setSending(true);
    try {
      await sendChat(message);
      setLog((l) => appendChat(l, [{ type: "user", message }]));
      return true;
    } catch (e) {
      console.error("Failed to send the chat message:", e);
      return false;
    } finally {
      busy.current = false;
      setSending(false);
    }
  }, []);

  const value = useMemo(() => ({ chat, setChat, log, sending, send }), [chat, log, sending, send]);
  return <ChatContext.Provider value={value}>{children}</ChatContext.Provider>;
}

export function useChat(): ChatValue {
  const v = useContext(ChatContext);
  if (!v) throw new Error("useChat outside ChatProvider");
  return v;
}
