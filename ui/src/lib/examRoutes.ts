// Where each problem of the exam window is answered, and where a route that cannot show its
// problem sends the candidate instead. Every problem has a place: a code problem on the code page,
// any other at its card on the answer sheet. No redirect leads to a route that redirects again
// (code page → a code problem or the sheet at a card; sheet → a code problem or the code page).

export interface RoutedProblem {
  type: string;
}

export const codePagePath = (index: number) => `/exam/algorithm/${index}`;
export const sheetPath = (index: number) => `/exam/sheet/${index}`;

// The route that answers problem `index`: its code page (with the history panel, as a move to
// another problem opens it) or the answer sheet at its card.
export function problemPath(problems: readonly RoutedProblem[], index: number, panel: "history" | "test" = "history"): string {
  return problems[index]?.type === "CODE" ? `${codePagePath(index)}/${panel}` : sheetPath(index);
}

export const firstCode = (problems: readonly RoutedProblem[]) => problems.findIndex((p) => p.type === "CODE");
export const firstOther = (problems: readonly RoutedProblem[]) => problems.findIndex((p) => p.type !== "CODE");

export function routeIndex(raw: string | undefined): number | null {
  if (raw === undefined || !/^\d+$/.test(raw)) return null;
  const n = Number(raw);
  return Number.isSafeInteger(n) ? n : null;
}

// The code page at `index`: shows it, or sends the candidate to the first code problem; in a list
// without code problems to the answer sheet (at this problem's card when it has one), so that the
// other problems stay reachable; with no problem at all it shows the empty state.
export type CodePageRoute = { show: true } | { show: false; to: string } | { show: false; to: null };

export function codePageRoute(problems: readonly RoutedProblem[], index: number | null): CodePageRoute {
  if (index !== null && problems[index]?.type === "CODE") return { show: true };
  const code = firstCode(problems);
  if (code >= 0) return { show: false, to: `${codePagePath(code)}/history` };
  if (index !== null && problems[index] !== undefined) return { show: false, to: sheetPath(index) };
  const other = firstOther(problems);
  return other >= 0 ? { show: false, to: sheetPath(other) } : { show: false, to: null };
}

// The answer sheet at `index`: a code problem opens its code page; an index with no problem is the
// plain sheet ("/exam" sends a code contest on to its code page).
export function sheetRoute(problems: readonly RoutedProblem[], index: number | null): { focus: number | null } | { to: string } {
  if (index === null || problems[index] === undefined) return { to: "/exam" };
  if (problems[index].type === "CODE") return { to: `${codePagePath(index)}/history` };
  return { focus: index };
}

// The code problem to go back to from the answer sheet: the last one shown while it is still a
// code problem, else the first; null without code problems.
export function codeReturnIndex(problems: readonly RoutedProblem[], last: number | null): number | null {
  if (last !== null && problems[last]?.type === "CODE") return last;
  const code = firstCode(problems);
  return code >= 0 ? code : null;
}
