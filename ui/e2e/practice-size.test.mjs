// Lists at a practice's size: 100,000 report rows, 8,000 notes of one archive and 2,000 archive
// cards. Each list puts only the rows in and near the view in the page, shows its first rows,
// and reaches its last one by scrolling. The times are printed (see practice-size-times.mjs).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";
import { practiceScript } from "./practice.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const inPage = (page, testid) => page.evaluate((t) => document.querySelectorAll(`[data-testid="${t}"]`).length, testid);

/** Scrolls to the end (again as rows get measured) until `selector` is in the page. */
const scrollUntil = (page, selector) =>
  page.waitForFunction((s) => {
    const main = document.querySelector("main");
    main.scrollTop = main.scrollHeight;
    return document.querySelector(s) !== null;
  }, selector);

describe("lists at a practice's size", () => {
  test("100,000 report rows: the first ones show, few are in the page, the last one is reached", async () => {
    const { page, context, problems } = await openMock(browser, { script: practiceScript, arg: { rows: 100000, archives: 0, notes: 0 } });
    await page.getByTestId("nav-reports").click();
    await page.getByTestId("report-row").first().waitFor();
    assert.equal(await page.getByTestId("report-row").first().getAttribute("data-session"), "s000000");
    const rendered = await inPage(page, "report-row");
    assert.ok(rendered > 5 && rendered < 200, `${rendered} rows in the page`);
    // The scroll height stands for all rows.
    assert.ok(await page.evaluate(() => document.querySelector("main").scrollHeight > 100000 * 40));
    await scrollUntil(page, '[data-session="s099999"]');
    assert.ok((await inPage(page, "report-row")) < 200);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("2,000 archive cards: only what is in view is in the page", async () => {
    const { page, context, problems } = await openMock(browser, { script: practiceScript, arg: { rows: 0, archives: 2000, notes: 0 } });
    await page.getByTestId("archive-card").first().waitFor();
    const cards = await inPage(page, "archive-card");
    assert.ok(cards >= 6 && cards < 150, `${cards} cards in the page`);
    await scrollUntil(page, '[data-id="0190a1b2-bbbb-7000-8000-000000002000"]');
    assert.ok((await inPage(page, "archive-card")) < 150);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("8,000 notes: only what is in view is in the page, and a note being edited stays", async () => {
    const { page, context, problems } = await openMock(browser, { script: practiceScript, arg: { rows: 0, archives: 0, notes: 8000 } });
    await page.getByTestId("archive-card").first().click();
    await page.getByTestId("note-card").first().waitFor();
    assert.match(await page.getByTestId("note-body").first().textContent(), /^Nota 0:/);
    const notes = await inPage(page, "note-card");
    assert.ok(notes >= 3 && notes < 150, `${notes} notes in the page`);
    // A note being edited stays in the page, with its draft, while scrolled far away and back.
    await page.getByTestId("note-edit").first().click();
    await page.getByTestId("note-edit-box").fill("Borrador sin guardar");
    await page.waitForFunction(() => {
      const main = document.querySelector("main");
      main.scrollTop = main.scrollHeight;
      return [...document.querySelectorAll('[data-testid="note-body"]')].some((p) => p.textContent.startsWith("Nota 7999:"));
    });
    assert.equal(await page.getByTestId("note-edit-box").inputValue(), "Borrador sin guardar");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
