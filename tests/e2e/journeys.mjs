// The candidate's journeys through the real client, driven from outside by WebKitWebDriver,
// against the development contest server on loopback:
//   node journeys.mjs full         sign-in to survey, every kind of answer, judge, chat, exit
//   node journeys.mjs end-time     the contest ends while answers are still on their way
//   node journeys.mjs restart      the server restarts in the middle of the exam
//   node journeys.mjs code         a code contest: a choice answered from the code page's list
// Run inside scripts/with-session.sh (tests/e2e/run.sh does it). Every wait is for a condition.

import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { identityPng, zipOf } from "./lib/files.mjs";
import { Ui, byButton, byLabel, byLink, byTestId } from "./lib/ui.mjs";
import { LIMIT, World, check, waitFor } from "./lib/world.mjs";

// The full journey checks that a C++ error in the editor is underlined by clangd's diagnostic,
// through the editor's language-server client; false leaves that step out.
const EDITOR_DIAGNOSTICS = true;

// Seconds from the login window to the contest's start: enough for the sign-in and the setup
// screens on a slow machine. VORLA_E2E_SLOW multiplies it.
const SLOW = Number(process.env.VORLA_E2E_SLOW ?? 1);
const SETUP_SECONDS = 25 * SLOW;
// The end-time journey's end: these seconds for its steps in the exam window, plus as many window
// loads as it waits for, each as long as the login window's took to load on this run.
const END_STEPS_SECONDS = 14;
const END_LOADS = 3;

const submissionOf = (state, problemId) => state.submissions.filter((s) => s.problemId === problemId);

// A click that closes its own window may lose its answer with the window; what follows checks
// that the click took effect.
async function closingClick(world, click) {
  try {
    await click;
  } catch (e) {
    if (!["NoSuchWindowError", "NoSuchSessionError", "WebDriverError"].includes(e.name)) throw e;
    world.log(`the click's answer went with its window (${e.name})`);
  }
}

async function signIn(ui, password = "password") {
  await ui.window("login");
  // The banner page leads to the form.
  await ui.clickButton("Enter");
  await ui.type(By.name("id"), "candidate", { clear: true });
  await ui.type(By.name("password"), password, { clear: true });
  await ui.clickButton("Log In");
}

// The exit through the header's popover, then the survey popup, then the end of the process.
async function exitThroughPopover(world, ui, survey = {}) {
  await ui.window("exam");
  await ui.clickButton("Exit");
  const panel = await ui.find(byTestId("exit-panel"), "the exit panel");
  check((await panel.getText()).includes("You will not be able to re-enter the exam"), "the exit panel's message");
  await ui.click(byLabel("I understand."), "the exit panel's check box");
  await closingClick(world, ui.click(By.css('[data-testid="exit-panel"] button'), "Exit"));
  world.log("exit confirmed");
  await finishSurvey(world, ui, survey);
}

async function finishSurvey(world, ui, { theme = null } = {}) {
  await ui.window("popup");
  await ui.waitText(byTestId("popup-title"), "Exam Finished");
  if (theme) {
    const shown = await world.driver.executeScript("return document.documentElement.className");
    check(shown.split(" ").includes(theme), `the survey popup shows the theme "${shown}", not the ${theme} one chosen in the exam`);
    world.log(`the survey popup keeps the ${theme} theme chosen in the exam window`);
  }
  await ui.windowGone("exam");
  await ui.window("popup");
  await closingClick(world, ui.clickButton("Take the Survey"));
  const exit = await world.clientExit();
  check(exit.code === 0, `the client exited with ${JSON.stringify(exit)}, not with code 0`);
  check(world.openedAddresses().some((a) => a.startsWith("https://")), "the survey's address was not opened");
  world.log(`client exited with code 0 after opening ${world.openedAddresses().join(", ")}`);
}

// What every journey checks at its end, on the server and in the Secret Service.
async function checkSessionGone(world, { exited = true } = {}) {
  const state = await world.state();
  check(state.exited === exited, exited ? "the server did not record the exit" : "the client sent EXIT at the end time");
  check(state.sessions === 0, `the server still accepts ${state.sessions} sign-ins: the session was not deleted`);
  check(state.httpRequests.includes("DELETE /api/session"), "no DELETE /api/session reached the server");
  check((await world.storedToken()) === null, "the token is still in the Secret Service");
  return state;
}

// ---------------------------------------------------------------------------------------------
async function full(world) {
  const document = join(world.dir, "identity-card.png");
  writeFileSync(document, identityPng(3 << 20));
  const archive = join(world.dir, "project.zip");
  writeFileSync(archive, zipOf("README.md", "# Journey project\n"));

  await world.startServer(["--unverified"]);
  await world.startClient();
  const ui = new Ui(world);

  // The start is set now that the client stands at its login window.
  await ui.window("login");
  const contest = await world.admin("POST", "/admin/times", { startIn: SETUP_SECONDS });
  const startTime = Date.parse(contest.startTime);

  // A wrong password first: its error text, and no token stored.
  await signIn(ui, "not-the-password");
  await ui.waitText(By.css("form"), "The username or password is incorrect.");
  check((await world.storedToken()) === null, "a refused sign-in left a token in the Secret Service");
  world.log("wrong password refused");
  await ui.type(By.name("password"), "password", { clear: true });
  await ui.clickButton("Log In");

  // Setup: the admission ticket, the terms, the identity document.
  await ui.window("setup");
  await ui.windowGone("login");
  await ui.window("setup");
  check((await world.storedToken())?.startsWith("token-"), "signed in, but no token in the Secret Service");
  const ticket = await ui.textOf(byTestId("admission-card"));
  check(ticket.includes("Kim Candidate") && ticket.includes("candidate"), `the admission ticket reads ${ticket}`);
  await ui.clickButton("Next");
  await ui.waitText(By.css("h1"), "Terms of Service");
  await ui.click(byLabel("I agree to the terms of service."), "the terms' check box");
  await ui.clickButton("Next");
  await ui.waitText(By.css("h1"), "Identity Verification");
  await ui.click(byTestId("file-drop"), "the document field");
  await ui.chooseFile(document);
  await ui.waitText(byTestId("file-drop"), "identity-card.png");
  await ui.click(byLabel("Accepted Forms of Identification"), "the document's check box");
  // The server takes a moment to accept the document, so that the field's progress stays on
  // screen; the upload itself follows in the background, announced to every window.
  await world.admin("POST", "/admin/delay", { method: "PUT", path: "/api/user/certificate", delayMs: 1000 });
  await world.admin("POST", "/admin/storage", { delayMs: 500 });
  await ui.watchTexts('[data-testid="file-drop"]', "document");
  await ui.listen("file_progress");
  await ui.clickButton("Submit");
  // On a slow run the start time can pass during the upload: the candidate, verified by then, is
  // taken straight to the exam window, and the setup window goes with what it recorded.
  const next = await waitFor("the ticket again, or the exam window, after the upload", async () => {
    if ((await ui.windowLabels()).includes("exam")) return "exam";
    for (const el of await world.driver.findElements(byTestId("admission-card"))) if (await el.isDisplayed()) return "ticket";
    return null;
  });
  if (next === "ticket") {
    const shown = (await ui.seenTexts("document")).filter((t) => /\(\d+%\)/.test(t));
    check(shown.length > 0, "the field never showed the upload's progress");
    const events = await waitFor("the upload to complete", async () => {
      const e = await ui.heard("file_progress");
      return e.some((p) => p.status === "COMPLETED") ? e : null;
    });
    const statuses = [...new Set(events.map((p) => p.status))];
    check(statuses.join() === "PENDING,UPLOADING,COMPLETED", `the upload announced ${statuses}`);
    world.log(`document uploaded: the field showed ${shown.join(" | ")}; announced ${statuses.join(" > ")}`);
  } else {
    world.log("the start time came during the upload: the verified candidate went straight to the exam window");
    await waitFor("the server to hold the whole document", async () =>
      Object.values((await world.state()).uploads).includes(statSync(document).size));
  }
  let state = await world.state();
  check(state.verified, "the server did not verify the candidate");
  check(Object.values(state.uploads).includes(statSync(document).size),
    `the server stored ${JSON.stringify(state.uploads)}, not the whole document`);
  await world.admin("POST", "/admin/delay", { method: "PUT", path: "/api/user/certificate", delayMs: 0 });
  await world.admin("POST", "/admin/storage", { delayMs: 0 });

  // The exam window opens by itself at the start time.
  if (Date.now() < startTime - 2000) {
    await ui.waitText(byTestId("setup-comment"), "Please wait until the exam start time");
    check(!(await ui.windowLabels()).includes("exam"), "the exam window opened before the start time");
  } else {
    // Verified only after the start time: the setup window then offers "Start Exam", as it does to
    // a candidate who comes late, rather than opening the exam window by itself.
    world.log("the setup screens took until the start time: the candidate starts the exam");
    const hasExam = async () => (await ui.windowLabels()).includes("exam");
    await waitFor('the exam window or the button "Start Exam"', async () =>
      (await hasExam()) || (await world.driver.findElements(byButton("Start Exam"))).length > 0);
    if (!(await hasExam())) await closingClick(world, ui.clickButton("Start Exam"));
  }
  await ui.window("exam", SETUP_SECONDS * 1000 + LIMIT);
  const openedAt = Date.now();
  check(openedAt >= startTime - 500, `the exam window opened ${startTime - openedAt} ms before the start time`);
  world.log(`exam window opened ${((openedAt - startTime) / 1000).toFixed(1)} s after the start time`);
  await ui.windowGone("setup");
  await ui.window("exam");

  // One answer of each kind on the answer sheet: choice, text, file.
  const card = (type) => By.css(`[data-testid="problem-card"][data-type="${type}"]`);
  await ui.find(card("CHOICE"), "the choice problem");
  const choices = await world.driver.findElements(By.css(`[data-testid="problem-card"][data-type="CHOICE"] [data-testid="choice"]`));
  await choices[1].click();
  await ui.type(By.css(`[data-testid="problem-card"][data-type="TEXT"] textarea`), "Bubble sort");
  await ui.click(By.css(`[data-testid="problem-card"][data-type="FILE"] [data-testid="file-drop"]`), "the file field");
  await ui.chooseFile(archive);
  await ui.waitText(By.css(`[data-testid="problem-card"][data-type="FILE"] [data-testid="file-drop"]`), "project.zip");
  state = await waitFor("the server to hold the choice, text and file answers", async () => {
    const s = await world.state();
    const [choice] = submissionOf(s, "p-choice");
    const [text] = submissionOf(s, "p-text");
    const [file] = submissionOf(s, "p-file");
    return choice?.choice === 2 && text?.text === "Bubble sort" && file?.file?.name === "project.zip" ? s : null;
  });
  world.log("choice, text and file answers held by the server");

  // The code problem's page, from the navigator's button for it (the sheet has no card for it).
  await ui.click(By.css('[data-testid="navigator"] button[data-type="CODE"]'), "the code problem in the navigator");
  await ui.waitText(byTestId("statement"), "A plus B");
  await ui.find(By.css(".monaco-editor .view-lines"), "the code editor");

  // The program, in the editor, first with an error clangd reports when the editor's client is
  // there: a name nobody declared, underlined in the editor.
  if (EDITOR_DIAGNOSTICS) {
    await ui.typeInEditor("int x=y;", { replace: true });
    await ui.find(By.css(".monaco-editor .squiggly-error"), "clangd's diagnostic in the editor");
    world.log("the editor shows the language server's diagnostic");
  }
  await ui.typeInEditor("int main(){}//e2e", { replace: true });
  world.log("program typed in the editor");

  // The native language services answer the page. Each start holds a server process (the
  // native side reports "loading"; "running" is the editor client's word once it initialised the
  // server), and each server answers an LSP request relayed through the bridge. The editor's
  // client has initialised clangd itself when it is there: only pyright is asked then.
  await ui.listen("language_lsp_in");
  const asked = [];
  for (const [id, path] of [["cpp", "main.cpp"], ["python", "main.py"]]) {
    const started = await ui.invoke("language_start", {
      request: { id, toolchain_language: id, document_path: path },
    });
    check(["loading", "running"].includes(started.status?.state) && started.document_uri.endsWith(path),
      `language_start ${id} answered ${JSON.stringify(started)}`);
    world.log(`language_start ${id}: a ${started.status.server_name} process runs (${started.status.state})`);
    if (EDITOR_DIAGNOSTICS && id === "cpp") continue;
    asked.push(id);
    const request = { jsonrpc: "2.0", id: `journey-${id}`, method: "initialize",
      params: { processId: null, rootUri: `file://${started.workspace_root}`, capabilities: {} } };
    await world.driver.executeScript("return window.__VORLA__.emit('language_lsp_out', arguments[0])",
      { server_id: id, message: request });
  }
  const answers = await waitFor(`${asked} to answer through the bridge`, async () => {
    const heard = await ui.heard("language_lsp_in");
    const found = asked.map((id) => heard.find((m) => m.server_id === id && m.message?.id === `journey-${id}`));
    return found.every(Boolean) ? found : null;
  });
  for (const a of answers) check(a.message.result?.capabilities, `${a.server_id} answered ${JSON.stringify(a.message)}`);
  world.log(`${asked.join(" and ")} answered the initialize request through the bridge`);

  // A code submission, judged with its progress to a verdict.
  await ui.watchTexts('[data-testid="judge-progress"]', "judge");
  await ui.click(byTestId("submit-code"), "Submit");
  await ui.waitText(byTestId("submission-detail"), "Correct");
  const judged = (await ui.seenTexts("judge")).join(" | ");
  check(/Compiling|Running Tests/.test(judged), `the judge's progress was not shown (${judged})`);
  world.log(`submission judged: ${judged}`);
  state = await world.state();
  const code = submissionOf(state, "p-code");
  check(code.length === 1 && code[0].overall === "ACCEPTED", `the server holds ${JSON.stringify(code)}`);
  check(state.codeSubmissionInfos[code[0].id].source.includes("//e2e"), "the server holds another source");

  // A test run with a case of the candidate's own.
  await ui.click(byLink("Test"), "the test tab");
  await ui.click(byTestId("add-case"), "Add Testcase");
  await ui.type(By.css('[data-testid="case-view"] textarea[aria-label="Input"]'), "3 4");
  await ui.type(By.css('[data-testid="case-view"] textarea[aria-label="Expected Output"]'), "7");
  await ui.clickButton("Run Test");
  await ui.waitText(byTestId("case-output"), "7");
  await ui.waitText(By.css('[data-testid="test-row"][data-kind="custom"]'), "Correct");
  state = await waitFor("the server to hold the test run", async () => {
    const s = await world.state();
    return Object.values(s.testCodeInfos).some((t) => t.testCases.some((c) => c.input.includes("3 4"))) ? s : null;
  });
  world.log("test run with a custom case judged");

  // Chat both ways.
  await ui.clickButton("Chat");
  await ui.type(By.css('textarea[aria-label="Type a message..."]'), "Hello from the candidate");
  await ui.clickButton("Send");
  await waitFor("the server to receive the chat message", async () =>
    (await world.state()).chatsReceived.includes("Hello from the candidate"));
  await world.admin("POST", "/admin/chat", { message: "Hello from the proctor" });
  await ui.waitText(By.css('[data-testid="chat-entry"][data-type="chat"]'), "Hello from the proctor");
  world.log("chat went both ways");

  // The dark theme, chosen here, is the survey popup's too.
  await ui.click(byButton("Settings"), "the settings menu");
  await ui.click(By.xpath('//*[@role="menuitem" and normalize-space(.)="Dark"]'), "the dark theme");
  await waitFor("the exam window to turn dark", async () =>
    (await world.driver.executeScript("return document.documentElement.className")).split(" ").includes("dark"));

  await exitThroughPopover(world, ui, { theme: "dark" });
  state = await checkSessionGone(world);
  const kinds = new Set(state.submissions.map((s) => s.type));
  check(["CHOICE", "TEXT", "FILE", "CODE"].every((k) => kinds.has(k)), `the server holds ${[...kinds]}`);
  check(submissionOf(state, "p-choice")[0].choice === 2 && submissionOf(state, "p-text")[0].text === "Bubble sort",
    "the server lost an answer");
}

// ---------------------------------------------------------------------------------------------
async function endTime(world) {
  await world.startServer(["--start-in", "-60"]);
  await world.startClient();
  const ui = new Ui(world);
  const launched = Date.now();
  await ui.window("login");
  // The end is read at the sign-in and armed as the exam window opens; no later reading moves it.
  // Until it comes the exam window must load and take two answers: a load like the login
  // window's, just measured on this machine as it is now, and a few steps.
  const windowLoad = (Date.now() - launched) / 1000;
  await ui.clickButton("Enter");
  await ui.type(By.name("id"), "candidate", { clear: true });
  await ui.type(By.name("password"), "password", { clear: true });
  const endIn = END_STEPS_SECONDS * SLOW + END_LOADS * windowLoad;
  const contest = await world.admin("POST", "/admin/times", { endIn });
  const end = Date.parse(contest.endTime);
  world.log(`the end is ${endIn.toFixed(1)} s away (a window loaded in ${windowLoad.toFixed(1)} s)`);
  await ui.clickButton("Log In");
  await ui.window("exam");
  await ui.find(By.css('[data-testid="problem-card"][data-type="CHOICE"]'), "the answer sheet");

  // The server keeps the first batch's answer until after the end: it is on its way at the end.
  await world.admin("POST", "/admin/script", {
    type: "SUBMIT_ANSWER",
    answerDelayMs: Math.max(0, end - Date.now()) + 1500,
    times: 1,
  });
  const choices = await world.driver.findElements(By.css('[data-testid="problem-card"][data-type="CHOICE"] [data-testid="choice"]'));
  await choices[2].click();
  await waitFor("the first batch to reach the server", async () => (await world.state()).requests.SUBMIT_ANSWER >= 1);
  // A second answer waits behind it in the client's queue.
  await ui.type(By.css('[data-testid="problem-card"][data-type="TEXT"] textarea'), "Quick sort");
  check(Date.now() < end, "the answers were given after the end: VORLA_E2E_SLOW raises the margin");
  world.log(`answers given ${((end - Date.now()) / 1000).toFixed(1)} s before the end`);

  await finishSurvey(world, ui);
  const state = await checkSessionGone(world, { exited: false });
  check(submissionOf(state, "p-choice")[0]?.choice === 3, "the answer on its way at the end was lost");
  check(submissionOf(state, "p-text")[0]?.text === "Quick sort", "the answer still queued at the end was lost");
}

// ---------------------------------------------------------------------------------------------
async function restart(world) {
  await world.startServer(["--start-in", "-60"]);
  await world.startClient();
  const ui = new Ui(world);
  await signIn(ui);
  await ui.window("exam");
  const connection = byTestId("connection");
  await ui.waitText(connection, "Connected");
  const choices = await (async () => {
    await ui.find(By.css('[data-testid="problem-card"][data-type="CHOICE"] [data-testid="choice"]'), "the choices");
    return world.driver.findElements(By.css('[data-testid="problem-card"][data-type="CHOICE"] [data-testid="choice"]'));
  })();
  await choices[0].click();
  await waitFor("the server to hold the choice", async () =>
    submissionOf(await world.state(), "p-choice")[0]?.choice === 1);

  await world.stopServer();
  await ui.waitText(connection, "Connecting...");
  // An answer while the server is away: the client holds it.
  await ui.type(By.css('[data-testid="problem-card"][data-type="TEXT"] textarea'), "Merge sort");
  await ui.find(By.xpath('//*[@data-testid="navigator"]//button[normalize-space(.)="2" and @data-answered="true"]'),
    "the text answer marked answered");
  await world.startServer();
  await ui.waitText(connection, "Connected");
  check((await world.state()).socketConnections >= 1, "the client did not connect to the restarted server");
  world.log("the connection came back by itself");

  await exitThroughPopover(world, ui);
  const state = await checkSessionGone(world);
  check(submissionOf(state, "p-choice")[0]?.choice === 1, "the answer from before the restart was lost");
  check(submissionOf(state, "p-text")[0]?.text === "Merge sort", "the answer given while the server was down was lost");
}

// ---------------------------------------------------------------------------------------------
// A code contest opens on its code problem; the other problems are answered from the code page's
// list, on the answer sheet at their card, and the sheet leads back.
async function codeContest(world) {
  await world.startServer(["--start-in", "-60", "--code-first"]);
  await world.startClient();
  const ui = new Ui(world);
  await signIn(ui);
  await ui.window("exam");
  await ui.waitText(byTestId("statement"), "A plus B");
  await ui.find(By.css(".monaco-editor .view-lines"), "the code editor");
  const kinds = await waitFor("the code page's list of every problem", async () => {
    const entries = await world.driver.findElements(By.css('[data-testid="sidebar"] button'));
    const found = await Promise.all(entries.map((e) => e.getAttribute("data-type")));
    return found.length === 4 ? found : null;
  });
  check(kinds.join() === "CHOICE,TEXT,FILE,CODE", `the list holds ${kinds}`);
  world.log(`the code page lists ${kinds.join(", ")}`);

  await ui.click(By.css('[data-testid="sidebar"] button[data-type="CHOICE"]'), "the choice problem in the list");
  const choice = By.css('[data-testid="problem-card"][data-type="CHOICE"] [data-testid="choice"]');
  await ui.find(choice, "the choice problem's card");
  const choices = await world.driver.findElements(choice);
  await choices[1].click();
  await waitFor("the server to hold the choice", async () => submissionOf(await world.state(), "p-choice")[0]?.choice === 2);
  const at = new URL(await world.driver.getCurrentUrl()).pathname;
  check(at === "/exam/sheet/0", `the answer sheet moved on to ${at}`);
  world.log("choice answered on the answer sheet, reached from the code page");

  await ui.click(byTestId("to-code"), "the way back to the code problems");
  await ui.waitText(byTestId("statement"), "A plus B");
  await ui.find(By.css(".monaco-editor .view-lines"), "the code editor again");
  await ui.find(By.css('[data-testid="sidebar"] button[data-type="CHOICE"][data-answered="true"]'), "the choice marked answered in the list");
  world.log("back on the code problem, the choice marked answered");

  await exitThroughPopover(world, ui);
  const state = await checkSessionGone(world);
  check(submissionOf(state, "p-choice")[0]?.choice === 2, "the server lost the choice");
}

// ---------------------------------------------------------------------------------------------
const JOURNEYS = { full, "end-time": endTime, restart, code: codeContest };

const name = process.argv[2];
if (!JOURNEYS[name]) {
  console.error(`usage: node journeys.mjs ${Object.keys(JOURNEYS).join("|")}`);
  process.exit(2);
}
const world = new World(name);
let failed = false;
try {
  await JOURNEYS[name](world);
  world.log("passed");
} catch (e) {
  failed = true;
  await world.report(e);
} finally {
  await world.close();
}
console.log(`journey ${name}: ${failed ? "0 passed, 1 failed" : "1 passed, 0 failed"}`);
process.exit(failed ? 1 : 0);
