// Opening the built page on the mock bridge with scripted answers.
import { readFileSync } from "node:fs";
import { PAGE_URL } from "./browser.mjs";

/** An answer the back end really gives, from fixtures/ (its own tests check that it still does). */
export const backEndAnswer = (file) => JSON.parse(readFileSync(new URL(`./fixtures/${file}`, import.meta.url), "utf8"));

/**
 * `script` is a self-contained function of `arg` that gives extra mock answers
 * (it runs in the page before the page's own script). With `clock` the page
 * runs on Playwright's fake timers. A mock answer that does not fit its
 * command's answer schema is a problem, and closing the context then fails.
 */
export async function openMock(browser, { script, arg = null, clock = false, demo = true, viewport, colorScheme = "light", query = "", timezoneId } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1280, height: 800 }, colorScheme, ...(timezoneId ? { timezoneId } : {}) });
  if (clock) {
    // Time stands still until the test moves it.
    await context.clock.install({ time: new Date("2025-06-02T14:00:00Z") });
    await context.clock.pauseAt(new Date("2025-06-02T14:00:01Z"));
  }
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page: ${err.message}`));
  const faults = [];
  page.on("console", (msg) => {
    if (msg.type() === "error" && msg.text().startsWith("the mock answer of ")) {
      faults.push(msg.text());
      problems.push(`mock: ${msg.text()}`);
    }
  });
  const close = context.close.bind(context);
  context.close = async (...args) => {
    await close(...args);
    if (faults.length > 0) throw new Error(faults.join("\n"));
  };
  if (script) await page.addInitScript(`window.__QUORVEL_MOCK_SCRIPT__ = (${script.toString()})(${JSON.stringify(arg)});`);
  await page.goto(`${PAGE_URL}?mock${demo ? "=demo" : ""}${query}`);
  const calls = (cmd) =>
    page.evaluate((c) => window.__QUORVEL_MOCK__.calls.filter((x) => !c || x.cmd === c), cmd ?? null);
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__QUORVEL_MOCK__.emit(e, p), [event, payload]);
  return { page, context, problems, calls, emit };
}

/** Opens the first client of the demo practice and waits for the archive view. */
export async function openFirstArchive(page) {
  await page.getByTestId("archive-card").first().click();
  await page.getByTestId("archive-view").waitFor();
}
