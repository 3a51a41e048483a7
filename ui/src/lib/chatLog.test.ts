import { describe, expect, it } from "vitest";
import { appendChat, chatEntries, CHAT_HISTORY_LIMIT, EMPTY_CHAT_LOG, type ChatLog } from "./chatLog";

const notices = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ type: "notice" as const, message: `n${from + i}` }));

// Appends batches of the given sizes (a small limit and chunk, so that every seam is crossed).
function flood(sizes: number[], limit = 10, chunk = 4): { log: ChatLog; sent: number } {
  let log = EMPTY_CHAT_LOG;
  let sent = 0;
  for (const n of sizes) {
    log = appendChat(log, notices(sent, n), limit, chunk);
    sent += n;
  }
  return { log, sent };
}

describe("appendChat", () => {
  it.each([
    { name: "one entry", sizes: [1] },
    { name: "up to the limit in ones", sizes: Array(10).fill(1) },
    { name: "past the limit in ones", sizes: Array(23).fill(1) },
    { name: "a batch that ends a chunk", sizes: [4, 4] },
    { name: "batches across chunk seams", sizes: [3, 5, 2, 7] },
    { name: "a batch as long as the limit", sizes: [3, 10] },
    { name: "a batch longer than the limit", sizes: [2, 25] },
    { name: "a long uneven flood", sizes: Array.from({ length: 200 }, (_, i) => (i * 7) % 13) },
  ])("$name: the newest entries up to the limit, in order, chunks full but the last", ({ sizes }) => {
    const { log, sent } = flood(sizes);
    const kept = Math.min(sent, 10);
    const entries = chatEntries(log);
    expect(entries.map((e) => e.message)).toEqual(notices(sent - kept, kept).map((e) => e.message));
    expect(log.size).toBe(kept);
    // Ids count every entry ever appended: the newest has the last id.
    expect(entries.map((e) => e.id)).toEqual(Array.from({ length: kept }, (_, i) => sent - kept + i));
    expect(log.nextId).toBe(sent);
    // Only the oldest chunk may be cut short at its start, and only the newest is still filling.
    for (const c of log.chunks) expect(c.entries.length).toBeLessThanOrEqual(4);
    for (const c of log.chunks.slice(1, -1)) expect(c.entries.length).toBe(4);
    expect(new Set(log.chunks.map((c) => c.id)).size).toBe(log.chunks.length);
  });

  it("an append leaves every chunk it does not touch as it was, so the panel re-renders only those it touched", () => {
    const { log } = flood([4, 4, 2], 100, 4);
    const next = appendChat(log, notices(10, 1), 100, 4);
    expect(next.chunks[0]).toBe(log.chunks[0]);
    expect(next.chunks[1]).toBe(log.chunks[1]);
    expect(next.chunks[2]).not.toBe(log.chunks[2]);
    expect(next.chunks[2].id).toBe(log.chunks[2].id);
    // At the limit: the cut chunk changes, keeps its id; the ones between stay.
    const full = flood([4, 4, 4], 12, 4).log;
    const cut = appendChat(full, notices(12, 1), 12, 4);
    expect(cut.chunks.map((c) => c.entries.length)).toEqual([3, 4, 4, 1]);
    expect(cut.chunks[0].id).toBe(full.chunks[0].id);
    expect(cut.chunks[1]).toBe(full.chunks[1]);
    expect(cut.chunks[2]).toBe(full.chunks[2]);
    // Nothing appended: the same log.
    expect(appendChat(full, [], 12, 4)).toBe(full);
  });

  it("the window's bound holds under a flood of 3,000 a second for 95 seconds, in batches of 300", () => {
    let log = EMPTY_CHAT_LOG;
    for (let b = 0; b < 950; b++) log = appendChat(log, notices(b * 300, 300));
    expect(log.size).toBe(CHAT_HISTORY_LIMIT);
    const entries = chatEntries(log);
    expect(entries.length).toBe(CHAT_HISTORY_LIMIT);
    expect(entries.at(-1)!.message).toBe(`n${950 * 300 - 1}`);
    expect(entries[0].message).toBe(`n${950 * 300 - CHAT_HISTORY_LIMIT}`);
  });
});
