import { NOW, contest } from "./data";

export function examUser(code: boolean) {
  const c = { ...contest("Algorithms Final", -1, -0.75, 0.25), code };
  return { id: "M4P000123", name: "Kim Minji", verified: true, exited: false, contest: c };
}

export const sheetProblems = [
  { type: "CHOICE", id: "p-choice", number: 1, title: "Pick one", description: "Which is **prime**?", score: 5, choices: ["4", "6", "7", "$x^2$"] },
  { type: "TEXT", id: "p-text", number: 2, title: "Explain", description: "Say why.", score: 10 },
  { type: "FILE", id: "p-file", number: 3, title: "Project", description: "Upload your project as a zip.", score: 20 },
  {
    type: "CODE", id: "p-code", number: 4, title: "Sum", description: "Add.", score: 100, timeLimit: 1000, memoryLimit: 268435456,
    subtaskScores: [30, 70], examples: [{ input: "1 2", target: "3" }],
  },
];

export const codeProblems = [
  {
    type: "CODE", id: "c1", number: 1, title: "A plus B", score: 100, timeLimit: 1500, memoryLimit: 268435456,
    description: "Read two numbers and print their sum.\n\n![graph](https://images.example.test/graph.png)\n\n$$a+b$$",
    subtaskScores: [40, 60], examples: [{ input: "1 2", target: "3" }, { input: "5 5", target: "10" }],
  },
  {
    type: "CODE", id: "c2", number: 2, title: "Max", score: 50, timeLimit: 1000, memoryLimit: 134217728,
    description: "Print the larger.", subtaskScores: [50], examples: [{ input: "3 9", target: "9" }],
  },
];

export { NOW };

export function examCommands(code: boolean, over: Record<string, unknown> = {}) {
  return {
    get_time: { value: NOW },
    get_user: { value: examUser(code) },
    get_stored_problems: { value: code ? codeProblems : sheetProblems },
    get_stored_submissions: { value: [] },
    get_stored_test_codes: { value: {} },
    is_exam_session_active: { value: true },
    submit_choice: { value: null },
    submit_text: { value: null },
    send_chat: { value: null },
    exit_contest: { defer: true },
    submit_file: { defer: true },
    ...over,
  };
}
