import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import {
  getStoredProblems,
  getStoredSubmissions,
  getStoredTestCodes,
  isExamSessionActive,
  sendChat,
} from "../lib/commands";
import { chatMessage } from "../lib/exam";
import {
  problemListSchema,
  socketConnectionSchema,
  submissionListSchema,
  testCodeMapSchema,
  textEventSchema,
  type Problem,
  type Submission,
  type TestCodeMap,
} from "../lib/schemas";
import { useEventValue, useListen } from "./events";

export interface ExamData {
  problems: Problem[];
  submissions: Submission[];
  testCodes: TestCodeMap;
  connected: boolean;
}

// The four stored lists, asked together once when the exam route opens.
export async function examLoader(): Promise<ExamData> {
  const [problems, submissions, testCodes, connected] = await Promise.all([
    getStoredProblems(),
    getStoredSubmissions(),
    getStoredTestCodes(),
    isExamSessionActive(),
  ]);
  return { problems, submissions, testCodes, connected };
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
  const problems = useEventValue("update_problem_list", problemListSchema, initial.problems);
  const submissions = useEventValue("update_submission_list", submissionListSchema, initial.submissions);
  const testCodes = useEventValue("update_test_codes", testCodeMapSchema, initial.testCodes);
  const connected = useEventValue("socket_connection", socketConnectionSchema, initial.connected);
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

export type ChatEntry = { type: "notice" | "chat" | "user"; message: string };

interface ChatValue {
  chat: boolean;
  setChat(open: boolean): void;
  entries: ChatEntry[];
  sending: boolean;
  // Resolves true when the message was sent (the input is then emptied).
  send(text: string): Promise<boolean>;
}

const ChatContext = createContext<ChatValue | null>(null);

export function ChatProvider({ children }: { children: ReactNode }) {
  const [chat, setChat] = useState(false);
  const [entries, setEntries] = useState<ChatEntry[]>([]);
  const [sending, setSending] = useState(false);
  const busy = useRef(false);

  const pushed = (type: "notice" | "chat") => (payload: unknown) => {
    const parsed = textEventSchema.safeParse(payload);
    if (!parsed.success) {
      console.error(`Dropped ${type} payload:`, parsed.error);
      return;
    }
    toast.info(parsed.data, { position: "top-center" });
    setEntries((e) => [...e, { type, message: parsed.data }]);
  };
  useListen("notice", pushed("notice"));
  useListen("chat", pushed("chat"));

  const send = useCallback(async (text: string) => {
    if (busy.current) return false;
    const message = chatMessage(text);
    if (message === null) return false;
    busy.current = true;
    setSending(true);
    try {
      await sendChat(message);
      setEntries((e) => [...e, { type: "user", message }]);
      return true;
    } catch (e) {
      console.error("Failed to send the chat message:", e);
      return false;
    } finally {
      busy.current = false;
      setSending(false);
    }
  }, []);

  const value = useMemo(() => ({ chat, setChat, entries, sending, send }), [chat, entries, sending, send]);
  return <ChatContext.Provider value={value}>{children}</ChatContext.Provider>;
}

export function useChat(): ChatValue {
  const v = useContext(ChatContext);
  if (!v) throw new Error("useChat outside ChatProvider");
  return v;
}
