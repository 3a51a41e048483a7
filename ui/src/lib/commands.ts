import { z } from "zod";
import { bridge } from "../bridge";
import {
  codeSubmissionInfoSchema,
  contestListSchema,
  languageStartResultSchema,
  languageStatusSchema,
  problemListSchema,
  serverTimeSchema,
  submissionListSchema,
  testCodeInfoSchema,
  testCodeMapSchema,
  userSchema,
  type LanguageServerId,
  type TestCase,
} from "./schemas";

function call(cmd: string, args?: object): Promise<unknown> {
  return args === undefined ? bridge().invoke(cmd) : bridge().invoke(cmd, args);
}

async function callParsed<S extends z.ZodType>(schema: S, cmd: string, args?: object): Promise<z.output<S>> {
  return schema.parse(await call(cmd, args));
}

async function callVoid(cmd: string, args?: object): Promise<void> {
  await call(cmd, args);
}

export const signIn = (id: string, password: string) => callVoid("login", { id, password });
export const signOut = () => callVoid("logout");
export const fetchContestList = () => callParsed(contestListSchema, "fetch_contest_list");
export const getServerTime = () => callParsed(serverTimeSchema, "get_time");
export const getUser = () => callParsed(userSchema, "get_user");
export const uploadCertificate = (path: string) => callVoid("upload_certificate", { path });
export const recreateWindow = () => callVoid("recreate_window");
export const closePopup = (resolved = false) => callVoid("close_popup", { resolved });
export const isExamSessionActive = async () => (await call("is_exam_session_active")) as boolean;

export const getStoredProblems = async () => problemListSchema.parse((await call("get_stored_problems")) ?? []);
export const getStoredSubmissions = async () =>
  submissionListSchema.parse((await call("get_stored_submissions")) ?? []);
export const getStoredTestCodes = async () => testCodeMapSchema.parse((await call("get_stored_test_codes")) ?? {});

export const submitChoice = (problemId: string, choice: number) => callVoid("submit_choice", { problemId, choice });
export const submitText = (problemId: string, text: string) => callVoid("submit_text", { problemId, text });
export const sendChat = (message: string) => callVoid("send_chat", { message });
export const submitCode = async (problemId: string, language: string, source: string) =>
  (await call("submit_code", { problemId, language, source })) as string;
export const testCode = async (problemId: string, language: string, source: string, testCases: TestCase[]) =>
  (await call("test_code", { problemId, language, source, testCases })) as string;
export const submitFile = async (problemId: string, path: string) =>
  (await call("submit_file", { problemId, path })) as string;
export const exitContest = () => callVoid("exit_contest");
export const getTestCodeInfo = (testCodeId: string) =>
  callParsed(testCodeInfoSchema, "get_test_code_info", { testCodeId });
export const getCodeSubmissionInfo = (submissionId: string) =>
  callParsed(codeSubmissionInfoSchema, "get_code_submission_info", { submissionId });

export const languageIsAvailable = async (id: LanguageServerId) =>
  z.boolean().parse(await call("language_is_available", { id }));
export const languageStart = (request: { id: LanguageServerId; toolchain_language: string; document_path: string }) =>
  callParsed(languageStartResultSchema, "language_start", { request });
export const languageStop = (request: { id: LanguageServerId }) =>
  callParsed(languageStatusSchema, "language_stop", { request });
