import { describe, expect, it } from "vitest";
import { createI18n, normalizeLocale } from ".";
import { en } from "./en";
import { ko } from "./ko";
import { formatDateTime, formatDuration, formatFileSize, formatTimeLeft } from "./formatters";

const ALL_KEYS = `Error.Title, Error.Message.BAD_REQUEST, Error.Message.UNAUTHORIZED, Error.Message.FORBIDDEN, Error.Message.TOO_MANY_REQUESTS, Error.Message.NOT_FOUND, Error.Message.UNKNOWN, Error.Message.CONTEST_NOT_STARTED, Error.Message.CONTEST_ENDED, Error.Message.USER_EXITED, Error.Message.JUDGE_COMPILATION, Error.Message.MODULE_ERROR, Error.Message.NETWORK_ERROR, Error.Message.FILE_TOO_LARGE, Error.Message.UPLOAD_FAILED, File.Placeholder, File.Select, File.Change, File.OpenDir, File.Size, File.Dialog.Title, File.Dialog.Open, File.Dialog.Cancel, File.Filter.Zip, File.Filter.Certificate, File.OnlyZip, LoginWindow.Title, LoginWindow.BannerPage.State.None, LoginWindow.BannerPage.State.Entrance, LoginWindow.BannerPage.State.Started, LoginWindow.BannerPage.Multiple, LoginWindow.BannerPage.TimeTable, LoginWindow.BannerPage.Enter, LoginWindow.BannerPage.MoreInfo, LoginWindow.LoginPage.StudentId, LoginWindow.LoginPage.Password, LoginWindow.LoginPage.Enter, LoginWindow.LoginPage.Error.UNAUTHORIZED, SetupWindow.Title, SetupWindow.NextButton, SetupWindow.PreviousButton, SetupWindow.Timer, SetupWindow.TimerEnd, SetupWindow.IndexPage.Ticket.Title, SetupWindow.IndexPage.Ticket.Id, SetupWindow.IndexPage.Ticket.Name, SetupWindow.IndexPage.Ticket.Subject, SetupWindow.IndexPage.Comments.Check, SetupWindow.IndexPage.Comments.Wait, SetupWindow.IndexPage.Comments.Done, SetupWindow.IndexPage.Start, SetupWindow.IndexPage.Logout.Button, SetupWindow.IndexPage.Logout.Message, SetupWindow.IndexPage.Logout.Confirm, SetupWindow.TermsPage.Title, SetupWindow.TermsPage.Comment, SetupWindow.TermsPage.Agree, SetupWindow.IdentityPage.Title, SetupWindow.IdentityPage.Comment, SetupWindow.IdentityPage.Agree, SetupWindow.IdentityPage.Submit, ExamWindow.Header.Time.Left, ExamWindow.Header.Time.Table, ExamWindow.Header.Submit, ExamWindow.Header.Exit.Title, ExamWindow.Header.Exit.Message, ExamWindow.Header.Exit.Agree, ExamWindow.Header.Exit.Confirm, ExamWindow.Header.Exit.Uploading, ExamWindow.AnswerRefused, ExamWindow.Article.Score, ExamWindow.Article.TimeLimit, ExamWindow.Article.MemoryLimit, ExamWindow.Article.Point, ExamWindow.Article.Copy, ExamWindow.Chat.Title, ExamWindow.Chat.Placeholder, ExamWindow.Chat.Send, ExamWindow.Chat.User.notice, ExamWindow.Chat.User.chat, ExamWindow.Tabs.Article, ExamWindow.Tabs.Editor, ExamWindow.Sheet.ToCode, ExamWindow.Sheet.NoCode, ExamWindow.Panel.History.Title, ExamWindow.Panel.History.Empty, ExamWindow.Panel.History.Placeholder, ExamWindow.Panel.History.Loading.Submit, ExamWindow.Panel.History.Loading.Test, ExamWindow.Panel.History.Time, ExamWindow.Panel.History.Submission.Header.Subtask, ExamWindow.Panel.History.Submission.Header.Status, ExamWindow.Panel.History.Submission.Header.Score, ExamWindow.Panel.History.Submission.Entry.Name, ExamWindow.Panel.History.Submission.Entry.Overall, ExamWindow.Panel.History.Submission.Entry.Error, ExamWindow.Panel.History.Submission.Entry.Source, ExamWindow.Panel.History.Test.Item, ExamWindow.Panel.History.Test.Testcase, ExamWindow.Panel.History.Test.Status, ExamWindow.Panel.History.Test.Time, ExamWindow.Panel.History.Test.Memory, ExamWindow.Panel.History.Test.Restore.Button, ExamWindow.Panel.History.Test.Restore.Message, ExamWindow.Panel.History.Test.Restore.Confirm, ExamWindow.Panel.Test.Title, ExamWindow.Panel.Test.Run, ExamWindow.Panel.Test.Example, ExamWindow.Panel.Test.Custom, ExamWindow.Panel.Test.Add, ExamWindow.Panel.Test.Placeholder, ExamWindow.Panel.Test.Entry.Input, ExamWindow.Panel.Test.Entry.Target, ExamWindow.Panel.Test.Entry.Output, ExamWindow.Panel.Test.Entry.Error, ExamWindow.Panel.Test.Entry.Time, ExamWindow.Panel.Test.Entry.Memory, ExamWindow.Panel.Test.Entry.InputPlaceholder, ExamWindow.Panel.Test.Entry.TargetPlaceholder, ExamWindow.Panel.Test.Entry.TimeValue, ExamWindow.Footer.Connected, ExamWindow.Footer.Disconnected, ExamWindow.Settings.Theme.Label, ExamWindow.Settings.Theme.Light, ExamWindow.Settings.Theme.Dark, ExamWindow.Settings.Theme.System, ExamWindow.Settings.Language.Label, ExamWindow.Judge.Progress.COMPILING, ExamWindow.Judge.Progress.PREPARING_TESTS, ExamWindow.Judge.Progress.RUNNING_TESTS, ExamWindow.Judge.Progress.FINISHED, ExamWindow.Judge.Result.ACCEPTED, ExamWindow.Judge.Result.WRONG_ANSWER, ExamWindow.Judge.Result.TIME_LIMIT_EXCEEDED, ExamWindow.Judge.Result.MEMORY_LIMIT_EXCEEDED, ExamWindow.Judge.Result.OUTPUT_LIMIT_EXCEEDED, ExamWindow.Judge.Result.RUNTIME_ERROR, ExamWindow.Judge.Result.COMPILATION_ERROR, ExamWindow.Judge.Result.SKIPPED, Popup.Kick.Title, Popup.Kick.Reasons.DUPLICATE_SESSION, Popup.Kick.Reasons.BY_ADMIN, Popup.Kick.Button, Popup.Monitor.Title, Popup.Monitor.Description, Popup.Monitor.Button, Popup.Survey.Title, Popup.Survey.Comment, Popup.Survey.Buttons.Confirm`.split(", ");

const ENGLISH_ONLY = [
  "File.Size",
  "LoginWindow.BannerPage.TimeTable",
  "ExamWindow.Header.Time.Table",
  "ExamWindow.Panel.History.Time",
  "ExamWindow.Panel.Test.Entry.TimeValue",
];

function leaves(tree: object, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === "string" ? [prefix + k] : leaves(v as object, `${prefix}${k}.`),
  );
}

describe("catalogues", () => {
  it("English holds exactly the interface's texts in catalogue order; Korean all but the pattern-only ones", () => {
    // 138 texts of the catalogue and our own: a file answer whose transfer failed; the native file
    // dialog's texts and the refusal of a file that is not a ".zip"; the answer sheet's way to the
    // code problems and the code page without one; a file still being sent while the exit waits,
    // and an answer the server refused.
    expect(ALL_KEYS).toHaveLength(149);
    expect(leaves(en)).toEqual(ALL_KEYS);
    expect(leaves(ko)).toEqual(ALL_KEYS.filter((k) => !ENGLISH_ONLY.includes(k)));
  });

  it("translates with fallback to English and to the name itself", async () => {
    const ko = await createI18n("ko-KR", false);
    expect(ko.t("Error.Message.NETWORK_ERROR")).toBe("서버와의 연결에 실패하였습니다.");
    expect(ko.t("SetupWindow.Timer", { sec: 3725 })).toBe("시험 시작까지: 01:02:05");
    expect(ko.t("File.Size", { size: 1536 })).toBe("1.5 KiB");
    expect(ko.t("No.Such.Text")).toBe("No.Such.Text");
    const en = await createI18n("en", false);
    expect(en.t("SetupWindow.Timer", { sec: 3725 })).toBe("01:02:05 until exam starts");
    expect(en.t("Error.Title")).toBe("An error occured");
    expect(en.t("Popup.Kick.Reasons.SOMETHING_ELSE")).toBe("Popup.Kick.Reasons.SOMETHING_ELSE");
    // Interpolated values are not escaped.
    expect(en.t("ExamWindow.Article.Point", { point: "<b>&" })).toBe("<b>& pts");
  });

  it("writes banner times on a 24-hour clock that never shows 24:xx, in both languages", async () => {
    const start = new Date("2026-03-01T00:05:00Z");
    const end = new Date("2026-03-01T23:59:00Z");
    for (const lng of ["en", "ko-KR"] as const) {
      const i = await createI18n(lng, false);
      expect(i.t("LoginWindow.BannerPage.TimeTable", { start, end })).toBe("00:05 ~ 23:59");
    }
    const i = await createI18n("en", false);
    expect(i.t("ExamWindow.Panel.History.Time", { time: new Date("2026-03-01T00:00:07Z") })).toBe("00:00:07");
    expect(i.t("LoginWindow.BannerPage.TimeTable", { start: new Date("nope"), end })).toBe(" ~ 23:59");
  });

  it("formats durations through the texts", async () => {
    const i = await createI18n("en", false);
    expect(i.t("ExamWindow.Panel.Test.Entry.TimeValue", { time: 1500 })).toBe("1 sec, 500 ms");
  });
});

describe("normalizeLocale", () => {
  it.each([
    ["ko-KR", "ko-KR"],
    ["en", "en"],
    ["fr-FR", "en"],
    ["ko", "en"],
    [null, "en"],
    [42, "en"],
  ])("%s -> %s", (input, out) => expect(normalizeLocale(input)).toBe(out));
});

describe("formatters", () => {
  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [3661, "01:01:01"],
    [86399, "23:59:59"],
    [-5, "00:00"],
  ])("timeleft %d", (s, out) => expect(formatTimeLeft(s)).toBe(out));

  it("timeleft keeps zero hours when asked", () => expect(formatTimeLeft(59, true)).toBe("00:00:59"));

  it.each([
    [0, "0 B"],
    [0.5, "0.5 B"],
    [1023, "1,023 B"],
    [1024, "1 KiB"],
    [1536, "1.5 KiB"],
    [1_234_567, "1.18 MiB"],
    [1024 ** 3, "1 GiB"],
    [123_456_789_012, "115 GiB"],
  ])("filesize %d", (n, out) => expect(formatFileSize(n, "en-US")).toBe(out));

  it("duration splits by unit and rejects unknown units", () => {
    expect(formatDuration(90, "en", "minute")).toBe("1 hr, 30 min");
    expect(formatDuration(2, "en", "second")).toBe("2 sec");
    expect(() => formatDuration(1, "en", "fortnight")).toThrow("Invalid unit: fortnight");
  });

  it("datetime never throws on an unreadable date", () => {
    expect(formatDateTime("not a date", "en", { hour: "2-digit" })).toBe("");
    expect(formatDateTime(new Date("2026-01-01T00:30:00Z"), "en-US", { hour: "2-digit", minute: "2-digit", hour12: false })).toBe(
      "00:30",
    );
  });
});
