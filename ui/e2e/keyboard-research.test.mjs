// Keyboard only on the research views: the token form, the search with its modes and pickers,
// the results, the reader with a quote selected with the keyboard and its quoting bar, the docket
// view, and the archive's saved research with its quotes, with a focus indicator on each stop,
// dialogs closed with Escape giving the focus back, and axe clean.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";
import { activate, called, expectClean, focusIs, installProbe, noTrap, openAndEscape, tabThrough, tabTo } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const noToken = () => ({ research_settings: { value: { has_token: false, token_hint: null, has_builtin_token: false } } });

/** Selects the first words of the opinion with the keyboard alone: Tab into the text, Shift+arrows. */
async function selectWithKeys(page) {
  await tabTo(page, "opinion-html", { exact: true });
  await page.keyboard.press("Control+Shift+ArrowRight");
  await page.keyboard.press("Control+Shift+ArrowRight");
  await page.keyboard.press("Control+Shift+ArrowRight");
  await page.keyboard.press("Shift+End");
  await page.getByTestId("quote-bar").waitFor();
  const chosen = await page.evaluate(() => document.getSelection().toString());
  assert.ok(chosen.length > 10, chosen);
  return chosen;
}

describe("the keyboard alone", () => {
  test("on the research view: token form, search, pickers, results, reader with the quoting bar, docket view", async () => {
    const { page, context, calls } = await openMock(browser, { script: noToken });
    await page.getByTestId("archive-list").waitFor();
    await installProbe(page);
    await activate(page, "nav-research");
    await page.getByTestId("token-card").waitFor();

    // The token form: typed and saved with Enter.
    await tabThrough(page, ["token-register", "token-where", "token-input"]);
    await tabTo(page, "token-input");
    await page.keyboard.type("abc123XYZ");
    await page.keyboard.press("Enter");
    await called(page, "save_research_token");

    // The modes, the text and the pickers.
    // The modes are one tab stop; the arrow keys move between them.
    await tabThrough(page, ["mode-opinions", "search-q", "search-submit", "case-type-toggle", "jurisdiction-toggle", "search-order", "search-from", "search-to"]);
    await tabTo(page, "mode-opinions", { back: true });
    for (const [key, mode] of [["ArrowRight", "mode-recap"], ["ArrowRight", "mode-pr"], ["ArrowLeft", "mode-recap"], ["ArrowLeft", "mode-opinions"]]) {
      await page.keyboard.press(key);
      await page.waitForFunction((id) => document.activeElement?.dataset.testid === id && document.activeElement.getAttribute("aria-selected") === "true", mode);
    }
    await tabTo(page, "search-q");
    await activate(page, "case-type-toggle");
    assert.equal(await page.getByTestId("case-type-toggle").getAttribute("aria-expanded"), "true");
    await tabTo(page, "case-type-clear");
    await activate(page, "case-type-toggle", { back: true, key: "Space" });
    assert.equal(await page.getByTestId("case-type-toggle").getAttribute("aria-expanded"), "false");
    await activate(page, "jurisdiction-toggle");
    await tabTo(page, "place-filter");
    await page.keyboard.type("puerto");
    await activate(page, "place-courts-toggle");
    await activate(page, "court-row", { key: "Space" });
    await activate(page, "jurisdiction-toggle", { back: true });
    await expectClean(page, "search form");

    // Enter in the text searches; Enter on a result opens the reader.
    await tabTo(page, "search-q", { back: true });
    await page.keyboard.type("desahucio");
    await page.keyboard.press("Enter");
    await page.getByTestId("result-row").first().waitFor();
    await activate(page, "result-row");
    await page.getByTestId("opinion-html").waitFor();

    // The quoting bar over a keyboard selection; its dialog opens with Enter and Escape gives
    // the focus back to the bar.
    const chosen = await selectWithKeys(page);
    // The bar previews the selected words.
    await page.waitForFunction((text) => {
      const shown = document.querySelector('[data-testid="quote-preview"]')?.textContent.replace(/…$/, "") ?? "";
      return shown.length > 10 && text.trim().startsWith(shown);
    }, chosen);
    await tabTo(page, "quote-start");
    await expectClean(page, "reader with the quoting bar");
    await page.keyboard.press("Enter");
    await page.getByTestId("quote-dialog").waitFor();
    await focusIs(page, "quote-note");
    await page.keyboard.press("Escape");
    await page.getByTestId("quote-dialog").waitFor({ state: "detached" });
    await focusIs(page, "quote-start", "after the quote dialog closed");
    await page.getByTestId("quote-bar").waitFor();
    // Ctrl+A in the text selects the opinion alone.
    await tabTo(page, "opinion-html", { back: true, exact: true });
    await page.keyboard.press("Control+a");
    await page.getByTestId("quote-bar").waitFor();
    const words = (text) => text.replace(/\s+/g, " ").trim();
    assert.equal(words(await page.evaluate(() => document.getSelection().toString())), words(await page.getByTestId("opinion-html").innerText()));
    await tabThrough(page, ["reader-copy-citation", "opinion-html"]);
    await noTrap(page, "decision-reader");

    // Back to the results, the docket mode and a docket.
    await activate(page, "research-back", { back: true });
    await page.getByTestId("result-row").first().waitFor();
    await tabTo(page, "mode-opinions", { back: true });
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.activeElement?.dataset.testid === "mode-recap");
    await activate(page, "search-submit");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "research_search").length >= 2);
    await page.getByTestId("result-row").first().waitFor();
    await activate(page, "result-row");
    await page.getByTestId("docket-view").waitFor();
    await tabTo(page, "filing-open");
    await expectClean(page, "docket view");
    await noTrap(page, "docket-view");
    assert.ok((await calls("research_search")).length >= 2);
    await context.close();
  });

  test("on the archive's research tab: a quote saved by keyboard, the saved list, the item and its quotes", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await installProbe(page);
    await tabTo(page, "tab-notes");
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    await page.getByTestId("research-tab").waitFor();
    await activate(page, "saved-search");
    await activate(page, "search-submit");
    await page.getByTestId("result-row").first().waitFor();
    await activate(page, "result-row");
    await page.getByTestId("opinion-html").waitFor();
    await selectWithKeys(page);
    await activate(page, "quote-start");
    await focusIs(page, "quote-note");
    await page.keyboard.type("Para la moción.");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await focusIs(page, "quote-save");
    await page.keyboard.press("Enter");
    await page.getByTestId("quote-dialog").waitFor({ state: "detached" });
    await called(page, "add_research_quote");
    assert.equal((await calls("research_save_opinion")).length, 1);

    // The save menu opens with Enter and gives the focus back on Escape.
    await tabTo(page, "reader-save-menu", { back: true });
    await openAndEscape(page, "reader-save-menu", '[role="menu"]');

    // The saved list, the item with its quotes and the delete question.
    // The two sub-tabs are one tab stop; the arrow key moves to the saved list.
    await tabTo(page, "research-sub-search", { back: true });
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(() => document.activeElement?.dataset.testid === "research-sub-saved");
    await page.getByTestId("saved-row").waitFor();
    await activate(page, "saved-open");
    await page.getByTestId("quote-card").waitFor();
    await tabThrough(page, ["saved-back", "quote-card-note", "quote-card-delete"]);
    await tabTo(page, "quote-card-delete");
    await openAndEscape(page, "quote-card-delete", "quote-delete-question");
    await expectClean(page, "saved item with its quote");
    await activate(page, "saved-back", { back: true });
    await page.getByTestId("saved-row").waitFor();
    await tabTo(page, "saved-delete");
    await openAndEscape(page, "saved-delete", "saved-delete-question");
    await noTrap(page, "research-tab");
    await context.close();
  });
});
