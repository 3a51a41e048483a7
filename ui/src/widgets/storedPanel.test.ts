import { afterEach, describe, expect, it } from "vitest";
import { storedSize } from "./StoredPanel";

const g = globalThis as { localStorage?: unknown };
afterEach(() => {
  delete g.localStorage;
});

describe("storedSize", () => {
  it.each([
    ["a stored pixel size", "412px", "412px"],
    ["nothing stored", null, "300px"],
    ["a value in another form", "40%", "300px"],
    ["a fraction of a pixel", "12.5px", "300px"],
  ])("%s", (_l, stored, expected) => {
    g.localStorage = { getItem: (k: string) => (k === "contest-chat" ? stored : null) };
    expect(storedSize("contest-chat", "300px")).toBe(expected);
  });

  it("falls back to the default when storage is unavailable", () => {
    g.localStorage = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(storedSize("contest-chat", "300px")).toBe("300px");
  });
});
