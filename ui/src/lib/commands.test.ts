import { afterEach, describe, expect, it } from "vitest";
import { setBridge, type Bridge } from "../bridge";
import * as c from "./commands";

function recorder(result: unknown) {
  const calls: { cmd: string; args: unknown }[] = [];
  const b = {
    invoke: (cmd: string, args?: object) => {
      calls.push({ cmd, args });
      return Promise.resolve(result);
    },
  } as unknown as Bridge;
  setBridge(b);
  return calls;
}

afterEach(() => setBridge(null));

describe("command wrappers send the exact names and argument keys", () => {
  it.each([
    [() => c.signIn("id1", " pw "), "login", { id: "id1", password: " pw " }],
    [() => c.signOut(), "logout", undefined],
    [() => c.uploadCertificate("/a/b.png"), "upload_certificate", { path: "/a/b.png" }],
    [() => c.recreateWindow(), "recreate_window", undefined],
    [() => c.closePopup(), "close_popup", { resolved: false }],
    [() => c.submitChoice("p1", 3), "submit_choice", { problemId: "p1", choice: 3 }],
    [() => c.submitText("p1", "t"), "submit_text", { problemId: "p1", text: "t" }],
    [() => c.sendChat("hi"), "send_chat", { message: "hi" }],
    [() => c.submitCode("p1", "cpp", "src"), "submit_code", { problemId: "p1", language: "cpp", source: "src" }],
    [
      () => c.testCode("p1", "cpp", "src", [{ input: "1", target: "2" }]),
      "test_code",
      { problemId: "p1", language: "cpp", source: "src", testCases: [{ input: "1", target: "2" }] },
    ],
    [() => c.submitFile("p1", "/a.zip"), "submit_file", { problemId: "p1", path: "/a.zip" }],
    [() => c.exitContest(), "exit_contest", undefined],
  ] as const)("%#: %s", async (call, cmd, args) => {
    const calls = recorder(null);
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });

  it("asks for details and language servers with their own keys", async () => {
    const calls = recorder({ language: "c", source: "", groups: [], error: null });
    await c.getCodeSubmissionInfo("s1");
    expect(calls[0]).toEqual({ cmd: "get_code_submission_info", args: { submissionId: "s1" } });
    const more = recorder(true);
    await c.languageIsAvailable("java");
    expect(more[0]).toEqual({ cmd: "language_is_available", args: { id: "java" } });
  });
});

describe("stored exam data", () => {
  it("turns null into empty values", async () => {
    recorder(null);
    expect(await c.getStoredProblems()).toEqual([]);
    expect(await c.getStoredSubmissions()).toEqual([]);
    expect(await c.getStoredTestCodes()).toEqual({});
  });

  it("fails the call when a record does not validate, and when get_user gives null", async () => {
    recorder([{ type: "TEXT", id: "p" }]);
    await expect(c.getStoredProblems()).rejects.toThrow();
    recorder(null);
    await expect(c.getUser()).rejects.toThrow();
  });
});
