import { describe, expect, it } from "vitest";
import { codePageRoute, codeReturnIndex, problemPath, routeIndex, sheetRoute, type RoutedProblem } from "./examRoutes";

// What the exam window's routes do with an address: show a page, or send the candidate on.
type Outcome = { page: "code"; index: number } | { page: "sheet"; focus: number | null } | { page: "empty" } | { to: string };

function visit(path: string, problems: RoutedProblem[], codeContest: boolean): Outcome {
  if (path === "/exam") return codeContest ? { to: "/exam/algorithm/0" } : { page: "sheet", focus: null };
  const code = /^\/exam\/algorithm\/([^/]+)(?:\/(?:history|test))?$/.exec(path);
  if (code) {
    const index = routeIndex(code[1]);
    const r = codePageRoute(problems, index);
    if (r.show) return { page: "code", index: index! };
    return r.to === null ? { page: "empty" } : { to: r.to };
  }
  const sheet = /^\/exam\/sheet\/([^/]+)$/.exec(path);
  if (sheet) {
    const r = sheetRoute(problems, routeIndex(sheet[1]));
    return "to" in r ? { to: r.to } : { page: "sheet", focus: r.focus };
  }
  throw new Error(`no route for ${path}`);
}

// Follows the redirects; more hops than there are routes would be a loop.
function land(path: string, problems: RoutedProblem[], codeContest: boolean): Exclude<Outcome, { to: string }> {
  for (let hops = 0; hops < 4; hops++) {
    const o = visit(path, problems, codeContest);
    if (!("to" in o)) return o;
    path = o.to;
  }
  throw new Error(`a loop from ${path}`);
}

const KINDS = ["CODE", "CHOICE", "TEXT"];
// Every list of up to three problems of these kinds.
function lists(): RoutedProblem[][] {
  const out: RoutedProblem[][] = [[]];
  for (let n = 1; n <= 3; n++) {
    const walk = (prefix: RoutedProblem[]) => {
      if (prefix.length === n) return void out.push(prefix);
      for (const type of KINDS) walk([...prefix, { type }]);
    };
    walk([]);
  }
  return out;
}

const sample = [{ type: "CHOICE" }, { type: "TEXT" }, { type: "FILE" }, { type: "CODE" }];

describe("exam routes", () => {
  it("every problem's own route shows it: a code problem on the code page, any other at its card", () => {
    for (const problems of lists())
      for (const code of [true, false])
        problems.forEach((p, i) => {
          const shown = land(problemPath(problems, i), problems, code);
          expect(shown).toEqual(p.type === "CODE" ? { page: "code", index: i } : { page: "sheet", focus: i });
        });
  });

  it("no address loops, and none leaves the candidate without a way to the problems", () => {
    const addresses = ["/exam", "/exam/sheet/x", "/exam/algorithm/x", "/exam/algorithm/-1", "/exam/sheet/1.5"];
    for (let i = 0; i < 5; i++) addresses.push(`/exam/algorithm/${i}`, `/exam/algorithm/${i}/test`, `/exam/sheet/${i}`);
    for (const problems of lists())
      for (const code of [true, false])
        for (const address of addresses) {
          const shown = land(address, problems, code);
          // The empty page only while there is nothing to answer.
          if (shown.page === "empty") expect(problems).toEqual([]);
          if (shown.page === "code") expect(problems[shown.index].type).toBe("CODE");
        }
  });

  it("a code contest opens on its first code problem, and the sheet leads back to the last one shown", () => {
    expect(land("/exam", sample, true)).toEqual({ page: "code", index: 3 });
    expect(problemPath(sample, 0)).toBe("/exam/sheet/0");
    expect(problemPath(sample, 3, "test")).toBe("/exam/algorithm/3/test");
    const two = [...sample, { type: "CODE" }];
    expect(codeReturnIndex(two, 4)).toBe(4);
    expect(codeReturnIndex(two, null)).toBe(3);
    // A remembered index that is no longer a code problem (a new list) falls back to the first.
    expect(codeReturnIndex(two, 1)).toBe(3);
    expect(codeReturnIndex(sample.slice(0, 3), 3)).toBeNull();
  });
});
