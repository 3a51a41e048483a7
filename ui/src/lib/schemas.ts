import { z } from "zod";

export const ERROR_CODES = [
  "BAD_REQUEST",
  "UNAUTHORIZED",
  "FORBIDDEN",
  "TOO_MANY_REQUESTS",
  "NOT_FOUND",
  "UNKNOWN",
  "CONTEST_NOT_STARTED",
  "CONTEST_ENDED",
  "USER_EXITED",
  "JUDGE_COMPILATION",
  "MODULE_ERROR",
  "NETWORK_ERROR",
  "FILE_TOO_LARGE",
  // The interface's own: a file answer whose transfer ended in ERROR.
  "UPLOAD_FAILED",
] as const;
export const errorCodeSchema = z.enum(ERROR_CODES);
export type ErrorCode = z.infer<typeof errorCodeSchema>;

export const clientErrorSchema = z.object({
  message: errorCodeSchema,
  args: z.array(z.string()).optional().transform((a) => a ?? []),
});
export type ClientError = z.infer<typeof clientErrorSchema>;

const count = z.number().int().nonnegative();
// Any text becomes a date; an unreadable one becomes an invalid date that the views must tolerate.
const dateText = z.string().transform((s) => new Date(s));

export const serverTimeSchema = dateText;

export const contestSchema = z.object({
  id: z.string(),
  name: z.string(),
  entranceTime: dateText,
  startTime: dateText,
  endTime: dateText,
  fullscreen: z.boolean(),
  code: z.boolean(),
});
export type Contest = z.infer<typeof contestSchema>;
export const contestListSchema = z.array(contestSchema);

export const userSchema = z.object({
  id: z.string(),
  name: z.string(),
  verified: z.boolean(),
  exited: z.boolean(),
  contest: contestSchema,
});
export type User = z.infer<typeof userSchema>;

const problemCommon = {
  id: z.string(),
  number: count,
  title: z.string(),
  description: z.string(),
  score: count,
};
export const codeExampleSchema = z.object({ input: z.string(), target: z.string() });
export const problemSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("CHOICE"), ...problemCommon, choices: z.array(z.string()) }),
  z.object({ type: z.literal("TEXT"), ...problemCommon }),
  z.object({ type: z.literal("FILE"), ...problemCommon }),
  z.object({
    type: z.literal("CODE"),
    ...problemCommon,
    timeLimit: count,
    memoryLimit: count,
    subtaskScores: z.array(count),
    examples: z.array(codeExampleSchema),
  }),
]);
export type Problem = z.infer<typeof problemSchema>;
export const problemListSchema = z.array(problemSchema);

export const JUDGE_RUN_STATUSES = [
  "ACCEPTED",
  "WRONG_ANSWER",
  "TIME_LIMIT_EXCEEDED",
  "MEMORY_LIMIT_EXCEEDED",
  "OUTPUT_LIMIT_EXCEEDED",
  "RUNTIME_ERROR",
  "COMPILATION_ERROR",
  "SKIPPED",
] as const;
export const judgeRunStatusSchema = z.enum(JUDGE_RUN_STATUSES);
export type JudgeRunStatus = z.infer<typeof judgeRunStatusSchema>;

const submissionCommon = { id: z.string(), problemId: z.string(), createdAt: dateText };
export const fileInfoSchema = z.object({ name: z.string(), size: count });
export const submissionSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("CHOICE"), ...submissionCommon, choice: count }),
  z.object({ type: z.literal("TEXT"), ...submissionCommon, text: z.string() }),
  z.object({ type: z.literal("FILE"), ...submissionCommon, file: fileInfoSchema }),
  z.object({ type: z.literal("CODE"), ...submissionCommon, overall: judgeRunStatusSchema, score: count }),
]);
export type Submission = z.infer<typeof submissionSchema>;
export const submissionListSchema = z.array(submissionSchema);

export const testCaseSchema = z.object({ input: z.string(), target: z.string() });
export type TestCase = z.infer<typeof testCaseSchema>;

const optionalText = z.string().nullable();

export const testCaseInfoSchema = z.object({
  id: z.string(),
  input: z.string(),
  output: z.string(),
  error: optionalText,
  target: z.string(),
  status: judgeRunStatusSchema,
  time: count,
  memory: count,
});
export const testCodeSummarySchema = z.object({ id: z.string(), language: z.string(), createdAt: dateText });
export type TestCodeSummary = z.infer<typeof testCodeSummarySchema>;
export const testCodeMapSchema = z.record(z.string(), z.array(testCodeSummarySchema));
export type TestCodeMap = z.infer<typeof testCodeMapSchema>;

export const testCodeInfoSchema = z.object({
  id: z.string(),
  language: z.string(),
  source: z.string(),
  testCases: z.array(testCaseInfoSchema),
  createdAt: z.string(),
  error: optionalText,
});
export type TestCodeInfo = z.infer<typeof testCodeInfoSchema>;

export const codeSubmissionInfoSchema = z.object({
  language: z.string(),
  source: z.string(),
  groups: z.array(judgeRunStatusSchema),
  error: optionalText,
});
export type CodeSubmissionInfo = z.infer<typeof codeSubmissionInfoSchema>;

export const UPLOAD_STATUSES = ["PENDING", "UPLOADING", "COMPLETED", "ERROR"] as const;
export const fileProgressSchema = z.object({
  fileId: z.string(),
  status: z.enum(UPLOAD_STATUSES),
  progress: z.number().min(0).max(1),
});
export type FileProgress = z.infer<typeof fileProgressSchema>;

// The server refused an answer for good: the answer queue dropped it.
export const answerRefusedSchema = z.object({ problemId: z.string() });

export const JUDGE_PROGRESS_STATUSES = ["COMPILING", "PREPARING_TESTS", "RUNNING_TESTS", "FINISHED"] as const;
export const judgeProgressSchema = z.object({
  status: z.enum(JUDGE_PROGRESS_STATUSES),
  progress: z.number(),
});
export type JudgeProgress = z.infer<typeof judgeProgressSchema>;

export const LANGUAGE_SERVER_IDS = ["cpp", "python", "pypy", "java"] as const;
export const languageServerIdSchema = z.enum(LANGUAGE_SERVER_IDS);
export type LanguageServerId = z.infer<typeof languageServerIdSchema>;

export const languageStatusSchema = z.object({
  id: languageServerIdSchema,
  state: z.enum(["loading", "running", "error"]),
  server_name: z.string(),
});
export type LanguageStatus = z.infer<typeof languageStatusSchema>;

export const languageStartResultSchema = z.object({
  workspace_root: z.string(),
  document_uri: z.string(),
  status: languageStatusSchema,
});
export type LanguageStartResult = z.infer<typeof languageStartResultSchema>;

export const languageLspInSchema = z.object({ server_id: languageServerIdSchema, message: z.unknown() });
export const languageErrorSchema = z.object({
  server_id: languageServerIdSchema.nullable(),
  kind: z.string(),
  message: z.string(),
});

export const socketConnectionSchema = z.boolean();
export const textEventSchema = z.string();

export const KICK_REASONS = ["DUPLICATE_SESSION", "BY_ADMIN"] as const;
