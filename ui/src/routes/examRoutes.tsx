// The exam window's screens, in a chunk of their own: the other windows (a popup at the exam's
// end above all) load without the exam's code, its markdown, formulas and highlighting.
import { attachLanguageClient, restartLanguageServer } from "../lsp";
import { setEditorAttach } from "./exam/CodePage";

export { ExamIndex, SheetAtProblem } from "./exam/AnswerSheet";
export { CodePage } from "./exam/CodePage";
export { ExamLayout } from "./exam/frame";
export { CustomCase, ExampleCase, HistoryPanel, SubmissionDetail, TestPanel, TestRunDetail } from "./exam/panels";
export { examLoader } from "../providers/exam";

// The code page's editor gets the language-server client.
setEditorAttach(attachLanguageClient, restartLanguageServer);
