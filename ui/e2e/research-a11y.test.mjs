// Accessibility of the research views: axe-core over the search with its pickers, the results,
// the reader with its quoting bar and dialogs, the docket view, the token card, the Puerto Rico
// mode and the archive's saved research.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function expectClean(page, where) {
  const result = await new AxeBuilder({ page }).analyze();
  const found = result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  assert.deepEqual(found, [], where);
}

async function selectText(page) {
  await page.evaluate(() => {
    const p = document.querySelector('[data-testid="opinion-html"] p');
    const range = document.createRange();
    range.setStart(p.firstChild, 0);
    range.setEnd(p.firstChild, 40);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  });
  await page.getByTestId("quote-bar").waitFor();
}

const noToken = () => ({ research_settings: { value: { has_token: false, token_hint: null, has_builtin_token: false } } });

describe("axe finds no serious or critical violation in the research views", () => {
  test("on the search view, its pickers, results, reader, dialogs and docket view", async () => {
    const { page, context } = await openMock(browser, { script: noToken });
    await page.getByTestId("nav-research").click();
    await page.getByTestId("token-card").waitFor();
    await expectClean(page, "search with the token card");
    await page.getByTestId("jurisdiction-toggle").click();
    await page.getByTestId("place-courts-toggle").first().click();
    await page.getByTestId("case-type-toggle").click();
    await expectClean(page, "pickers open");
    await page.getByTestId("search-submit").click();
    await page.getByTestId("result-row").first().waitFor();
    await expectClean(page, "results");
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("opinion-html").waitFor();
    await selectText(page);
    await expectClean(page, "reader with the quoting bar");
    await page.getByTestId("quote-start").click();
    await page.getByTestId("quote-dialog").waitFor();
    await expectClean(page, "quote dialog");
    await page.getByTestId("quote-save").click();
    await page.getByTestId("target-picker").waitFor();
    await page.getByTestId("client-picker-option").first().waitFor();
    await page.keyboard.press("Escape");
    await expectClean(page, "case picker over the quote dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("quote-error").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("research-back").click();
    await page.getByTestId("mode-recap").click();
    await page.getByTestId("search-submit").click();
    await page.getByTestId("result-row").first().waitFor();
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("docket-view").waitFor();
    await expectClean(page, "docket view");
    await page.getByTestId("research-back").click();
    await page.getByTestId("mode-pr").click();
    await page.getByTestId("pr-panel").waitFor();
    await expectClean(page, "Puerto Rico mode");
    await context.close();
  });

  test("on the archive's research tab, a saved item with its quotes and the delete question", async () => {
    const { page, context } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-research").click();
    await page.getByTestId("saved-empty").waitFor();
    await expectClean(page, "empty saved list");
    await page.getByTestId("saved-search").click();
    await page.getByTestId("search-submit").click();
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("opinion-html").waitFor();
    await selectText(page);
    await page.getByTestId("quote-start").click();
    await page.getByTestId("quote-save").click();
    await page.getByTestId("reader-note").waitFor();
    await page.getByTestId("reader-save-menu").click();
    await page.getByTestId("save-target").first().waitFor();
    await expectClean(page, "save menu");
    await page.keyboard.press("Escape");
    await page.getByTestId("research-sub-saved").click();
    await page.getByTestId("saved-row").waitFor();
    await expectClean(page, "saved list");
    await page.getByTestId("saved-open").click();
    await page.getByTestId("quote-card").waitFor();
    await expectClean(page, "saved item with its quotes");
    await page.getByTestId("quote-card-delete").click();
    await page.getByTestId("quote-delete-question").waitFor();
    await expectClean(page, "quote delete question");
    await context.close();
  });
});
