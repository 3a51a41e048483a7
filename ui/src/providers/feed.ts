import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { z } from "zod";
import { bridge } from "../bridge";
import { CHAT_HISTORY_LIMIT } from "../lib/chatLog";

// Pushed events that may arrive while the exam's first reads are under way, before its screens
// listen: each is subscribed once, before those reads, and kept for the screens that come later.
interface Feed {
  seq: number;
  value: unknown;
  // Payloads of a stream event that no screen has taken yet (a value keeps only its latest).
  queue: unknown[];
  subs: Set<() => void>;
}

// The events whose every payload counts, with how many of the newest a feed holds for a screen
// still to come: notices and chat lines beyond what the chat keeps would be dropped there anyway.
const STREAMS: Record<string, number> = {
  notice: CHAT_HISTORY_LIMIT,
  chat: CHAT_HISTORY_LIMIT,
  answer_refused: Infinity,
};

const feeds = new Map<string, Feed>();

// The exam window's pushed events. Its route starts them before it fetches the exam's screens, so
// that a push while that chunk loads is not lost (the bridge drops an event nobody listens to).
// The lists' updates, the connection state and the language server's last state (the code page's
// footer shows it again when the page comes back), then the streams of notices, chat and refusals.
export const EXAM_EVENTS = [
  "update_problem_list",
  "update_submission_list",
  "update_test_codes",
  "socket_connection",
  "language_status",
  "notice",
  "chat",
  "answer_refused",
];

export function startFeeds(events: readonly string[]): void {
  for (const event of events) {
    if (feeds.has(event)) continue;
    const feed: Feed = { seq: 0, value: undefined, queue: [], subs: new Set() };
    const keep = STREAMS[event] ?? 0;
    try {
      bridge().listen(event, (payload) => {
        feed.seq += 1;
        feed.value = payload;
        if (feed.subs.size === 0 && keep > 0) {
          feed.queue.push(payload);
          // Cut at twice the bound, so that each payload costs the same on average.
          if (feed.queue.length >= 2 * keep) feed.queue.splice(0, feed.queue.length - keep);
        }
        for (const notify of [...feed.subs]) notify();
      });
      feeds.set(event, feed);
    } catch (e) {
      console.error(`Failed to listen to ${event}:`, e);
    }
  }
}

const NO_FEED: Feed = { seq: 0, value: undefined, queue: [], subs: new Set() };

function subscribe(feed: Feed) {
  return (notify: () => void) => {
    feed.subs.add(notify);
    return () => {
      feed.subs.delete(notify);
    };
  };
}

// The latest valid payload of a fed event, or `initial` while none has arrived; an invalid payload
// is dropped and the last valid value kept.
// A screen that mounts later gets the latest payload that came before it.
export function useFedValue<S extends z.ZodType, I = z.output<S>>(event: string, schema: S, initial: I): z.output<S> | I {
  const feed = feeds.get(event) ?? NO_FEED;
  const sub = useMemo(() => subscribe(feed), [feed]);
  const seq = useSyncExternalStore(sub, () => feed.seq);
  const kept = useRef<{ seq: number; value: z.output<S> | I }>({ seq: 0, value: initial });
  if (seq !== kept.current.seq) {
    const parsed = schema.safeParse(feed.value);
    if (parsed.success) kept.current = { seq, value: parsed.data };
    else {
      console.error(`Dropped ${event} payload:`, parsed.error);
      kept.current = { seq, value: kept.current.value };
    }
  }
  return kept.current.value;
}

// Every payload of a fed stream event, those that came before the screen mounted first.
export function useFedStream(event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const feed = feeds.get(event);
    if (!feed) return;
    let delivered = feed.seq - feed.queue.length;
    const drain = () => {
      // Catch up from the queue first, then take each new payload as it comes.
      const backlog = feed.queue.splice(0);
      for (const p of backlog) latest.current(p);
      delivered += backlog.length;
      if (feed.seq > delivered) {
        delivered = feed.seq;
        latest.current(feed.value);
      }
    };
    const unsubscribe = subscribe(feed)(drain);
    drain();
    return unsubscribe;
  }, [event]);
}
