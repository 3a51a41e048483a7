// The chat panel's history. A server may push notices by the thousand a second for minutes: the
// page keeps only the newest entries, and an append costs what its batch costs, not the history.
// Entries sit in chunks that never change once full, so the panel re-renders only the chunks an
// append touched (the last one, the new ones, and the oldest when it is cut).

// What a candidate could ever scroll through; older entries are dropped.
export const CHAT_HISTORY_LIMIT = 2000;
export const CHAT_CHUNK_SIZE = 100;

export type ChatEntryType = "notice" | "chat" | "user";

export interface ChatEntry {
  // Counts every entry ever appended in the window: a stable key, and the newest one tells a change.
  readonly id: number;
  readonly type: ChatEntryType;
  readonly message: string;
}

export interface ChatChunk {
  readonly id: number;
  readonly entries: readonly ChatEntry[];
}

export interface ChatLog {
  readonly chunks: readonly ChatChunk[];
  readonly size: number;
  // The id the next entry gets (so the newest entry's id is nextId - 1).
  readonly nextId: number;
  readonly nextChunkId: number;
}

export const EMPTY_CHAT_LOG: ChatLog = { chunks: [], size: 0, nextId: 0, nextChunkId: 0 };

export function appendChat(
  log: ChatLog,
  items: readonly { type: ChatEntryType; message: string }[],
  limit = CHAT_HISTORY_LIMIT,
  chunkSize = CHAT_CHUNK_SIZE,
): ChatLog {
  if (items.length === 0) return log;
  let nextId = log.nextId;
  let nextChunkId = log.nextChunkId;
  // Of a batch longer than the limit only its newest entries would stay.
  if (items.length > limit) {
    nextId += items.length - limit;
    items = items.slice(items.length - limit);
  }
  const chunks = log.chunks.slice();
  let at = 0;
  const take = (n: number) => {
    const out: ChatEntry[] = [];
    for (const end = Math.min(items.length, at + n); at < end; at++) out.push({ id: nextId++, ...items[at] });
    return out;
  };
  const last = chunks.at(-1);
  if (last && last.entries.length < chunkSize) {
    chunks[chunks.length - 1] = { id: last.id, entries: last.entries.concat(take(chunkSize - last.entries.length)) };
  }
  while (at < items.length) chunks.push({ id: nextChunkId++, entries: take(chunkSize) });

  let size = log.size + items.length;
  let drop = 0;
  while (size - chunks[drop].entries.length >= limit) size -= chunks[drop++].entries.length;
  const kept = drop > 0 ? chunks.slice(drop) : chunks;
  if (size > limit) {
    const first = kept[0];
    kept[0] = { id: first.id, entries: first.entries.slice(size - limit) };
    size = limit;
  }
  return { chunks: kept, size, nextId, nextChunkId };
}

export function chatEntries(log: ChatLog): ChatEntry[] {
  return log.chunks.flatMap((c) => c.entries);
}
