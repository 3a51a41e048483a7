import { describe, expect, it } from "vitest";
import { errorParams, parseError } from "./errors";
import {
  codeSubmissionInfoSchema,
  fileProgressSchema,
  problemListSchema,
  submissionListSchema,
  testCodeInfoSchema,
  testCodeMapSchema,
  userSchema,
} from "./schemas";

const contest = {
  id: "c1",
  name: "Final",
  entranceTime: "2026-05-01T09:00:00Z",
  startTime: "2026-05-01T10:00:00Z",
  endTime: "2026-05-01T13:00:00Z",
  fullscreen: true,
  code: false,
};
const user = { id: "u1", name: "Kim", verified: false, exited: false, contest };

describe("records", () => {
  it("reads a user with its contest times as dates and ignores unknown keys", () => {
    const u = userSchema.parse({ ...user, extra: 1, contest: { ...contest, more: "x" } });
    expect(u.contest.startTime.toISOString()).toBe("2026-05-01T10:00:00.000Z");
    expect(u).not.toHaveProperty("extra");
  });

  it.each([
    ["null", null],
    ["a string verified", { ...user, verified: "true" }],
    ["a contest without code", { ...user, contest: { ...contest, code: undefined } }],
  ])("refuses %s", (_l, value) => expect(userSchema.safeParse(value).success).toBe(false));

  it("keeps an unreadable time as an invalid date instead of failing", () => {
    const u = userSchema.parse({ ...user, contest: { ...contest, endTime: "soon" } });
    expect(Number.isNaN(u.contest.endTime.getTime())).toBe(true);
  });

  it("chooses problems and submissions by their type, with counts that are whole and non-negative", () => {
    const base = { id: "p", number: 1, title: "T", description: "d", score: 10 };
    expect(
      problemListSchema.parse([
        { type: "CHOICE", ...base, choices: ["a"] },
        { type: "CODE", ...base, timeLimit: 1000, memoryLimit: 1 << 20, subtaskScores: [5, 5], examples: [] },
      ]).map((p) => p.type),
    ).toEqual(["CHOICE", "CODE"]);
    for (const bad of [
      { type: "CHOICE", ...base },
      { type: "choice", ...base, choices: [] },
      { type: "TEXT", ...base, score: -1 },
      { type: "TEXT", ...base, number: 1.5 },
      { type: "CODE", ...base, timeLimit: 1, memoryLimit: 1, subtaskScores: [], examples: null },
    ]) {
      expect(problemListSchema.safeParse([bad]).success, JSON.stringify(bad)).toBe(false);
    }
    const sub = { id: "s", problemId: "p", createdAt: "2026-05-01T10:00:00Z" };
    expect(
      submissionListSchema.parse([
        { type: "FILE", ...sub, file: { name: "a.zip", size: 3 } },
        { type: "CODE", ...sub, overall: "ACCEPTED", score: 10 },
      ])[1],
    ).toMatchObject({ overall: "ACCEPTED" });
    expect(submissionListSchema.safeParse([{ type: "VIDEO", ...sub }]).success).toBe(false);
    expect(submissionListSchema.safeParse([{ type: "CODE", ...sub, overall: "accepted", score: 1 }]).success).toBe(false);
  });

  it("keeps the createdAt of a test-run detail as text and reads null errors", () => {
    const info = testCodeInfoSchema.parse({
      id: "t",
      language: "cpp",
      source: "",
      createdAt: "yesterday",
      error: null,
      testCases: [
        { id: "1", input: "", output: "", error: null, target: "", status: "SKIPPED", time: 0, memory: 0 },
      ],
    });
    expect(info.createdAt).toBe("yesterday");
    expect(codeSubmissionInfoSchema.safeParse({ language: "c", source: "", groups: ["ACCEPTED"], error: 3 }).success).toBe(
      false,
    );
    const map = testCodeMapSchema.parse({ p1: [{ id: "t", language: "py", createdAt: "2026-05-01T10:00:00Z" }] });
    expect(map.p1[0].createdAt).toBeInstanceOf(Date);
  });

  it("reads upload progress within 0 to 1 and a known status", () => {
    expect(fileProgressSchema.safeParse({ fileId: "f", status: "UPLOADING", progress: 0.4 }).success).toBe(true);
    expect(fileProgressSchema.safeParse({ fileId: "f", status: "DONE", progress: 1 }).success).toBe(false);
    expect(fileProgressSchema.safeParse({ fileId: "f", status: "ERROR", progress: 2 }).success).toBe(false);
  });
});

describe("parseError", () => {
  it.each([
    ["a command error", { message: "BAD_REQUEST", args: ["x"] }, { message: "BAD_REQUEST", args: ["x"] }],
    ["a command error without args", { message: "BAD_REQUEST" }, { message: "BAD_REQUEST", args: [] }],
    ["a shell refusal text", "Command get_user not allowed by ACL", { message: "MODULE_ERROR", args: [] }],
    ["an unknown code", { message: "TEAPOT", args: [] }, { message: "MODULE_ERROR", args: [] }],
    ["args that are not texts", { message: "UNKNOWN", args: [1] }, { message: "MODULE_ERROR", args: [] }],
    ["null args", { message: "UNKNOWN", args: null }, { message: "MODULE_ERROR", args: [] }],
    ["an exception", new Error("boom"), { message: "MODULE_ERROR", args: [] }],
  ])("%s", (_l, value, expected) => {
    const spy = console.error;
    console.error = () => {};
    try {
      expect(parseError(value)).toEqual(expected);
    } finally {
      console.error = spy;
    }
  });

  it("numbers the arguments as p0, p1, ...", () => {
    expect(errorParams({ message: "MODULE_ERROR", args: ["a", "b"] })).toEqual({ p0: "a", p1: "b" });
  });
});
