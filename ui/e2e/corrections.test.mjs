// Faults found by walking through the page as a new user: field errors, the search, long case
// titles, the history's activity, dates, name limits, recovery and commands not built yet.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { backEndAnswer, openMock, openFirstArchive } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const SMALL = { width: 900, height: 600 };

describe("fields", () => {
  test("a field's error goes as soon as the field is changed", async () => {
    const { page, context } = await openMock(browser, {
      demo: false,
      script: () => ({ app_status: { value: { stage: "needs_setup", locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" } } }),
    });
    await page.getByTestId("setup-language-es").click();
    await page.getByTestId("setup-next").click();
    const name = page.getByTestId("setup-field-full_name");
    await name.getByTestId("field-error").waitFor();
    assert.equal(await page.getByTestId("field-error").count(), 4);
    await name.locator("input").fill("Ana");
    assert.equal(await name.getByTestId("field-error").count(), 0);
    assert.equal(await name.locator("input").getAttribute("aria-invalid"), "false");
    assert.equal(await page.getByTestId("field-error").count(), 3);
    await context.close();
  });

  test("a name over its limit cannot be typed, and the back end's limit marks the field", async () => {
    const { page, context, calls } = await openMock(browser, {
      script: (r) => ({ create_archive: { reject: r } }),
      arg: backEndAnswer("refusals.json").name_too_long,
    });
    await page.getByTestId("new-archive").click();
    await page.getByTestId("new-archive-kind-person").click();
    const input = page.getByTestId("new-archive-name");
    assert.equal(await input.getAttribute("maxlength"), "200");
    await input.fill("ñ".repeat(200));
    await page.getByTestId("new-archive-create").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "create_archive"));
    const error = page.getByTestId("new-archive-dialog").getByTestId("field-error");
    await error.waitFor();
    assert.equal(await error.textContent(), "Demasiado largo: como máximo 200 caracteres");
    assert.equal(await input.getAttribute("aria-invalid"), "true");
    assert.equal((await calls("create_archive")).length, 1);
    await context.close();
  });

  const dates = [
    { lang: "es", pattern: "dd/mm/aaaa", typed: "31/12/1980", bad: "12/31/1980", stored: "1980-12-31" },
    { lang: "en", pattern: "mm/dd/yyyy", typed: "02/29/1980", bad: "13/31/1980", stored: "1980-02-29" },
  ];
  for (const { lang, pattern, typed, bad, stored } of dates) {
    test(`a date is typed in the order of the page's language (${lang})`, async () => {
      const { page, context, calls } = await openMock(browser, {
        script: (l) => ({ app_status: { value: { stage: "unlocked", locale: l, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } } }),
        arg: lang,
      });
      await openFirstArchive(page);
      await page.getByTestId("tab-details").click();
      const date = page.getByTestId("detail-date_of_birth");
      assert.equal(await date.getAttribute("placeholder"), pattern);
      await date.fill(bad);
      assert.equal(await date.getAttribute("aria-invalid"), "true");
      await page.getByTestId("details-tab").getByTestId("field-error").waitFor();
      await date.fill(typed);
      assert.equal(await date.getAttribute("aria-invalid"), "false");
      await page.getByTestId("details-save").click();
      await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "update_archive"));
      const [saved] = await calls("update_archive");
      assert.equal(saved.args.input.person.date_of_birth, stored);
      await context.close();
    });
  }
});

describe("the home search", () => {
  test("clearing a search without results keeps the box and its focus and never shows the first-run screen", async () => {
    const { page, context } = await openMock(browser, { viewport: SMALL });
    await page.getByTestId("archive-list").waitFor();
    const box = page.getByTestId("home-search");
    await box.fill("zzzz");
    await page.getByTestId("home-empty").waitFor();
    await page.evaluate(() => {
      window.__firstRunSeen = false;
      new MutationObserver(() => {
        const empty = document.querySelector('[data-testid="home-empty"]');
        if (empty && !empty.textContent.includes("Sin resultados") && !document.querySelector('[data-testid="home-search"]')) window.__firstRunSeen = true;
        if (!document.querySelector('[data-testid="home-search"]')) window.__firstRunSeen = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await box.fill("");
    await page.getByTestId("archive-list").waitFor();
    assert.equal(await page.evaluate(() => window.__firstRunSeen), false);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "home-search");
    await context.close();
  });
});

describe("the archive view", () => {
  test("a long case title leaves the chips and 'new case' on screen", async () => {
    const { page, context } = await openMock(browser, {
      viewport: SMALL,
      script: () => ({
        list_cases: {
          value: [1, 2].map((n) => ({
            id: `c${n}`, archive_id: "a", number: n, title: "Reclamación de cantidad por incumplimiento de contrato de arrendamiento " + n,
            reference: null, description: null, status: "open", opened_on: "2025-05-01", closed_on: null, note_count: 0, document_count: 0,
            created_at: "2025-05-01T10:00:00Z", updated_at: "2025-05-01T10:00:00Z",
          })),
        },
      }),
    });
    await openFirstArchive(page);
    await page.getByTestId("case-chip").first().waitFor();
    for (const target of [page.getByTestId("case-new"), page.getByTestId("case-chip").nth(1)]) {
      const box = await target.boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= SMALL.width, JSON.stringify(box));
    }
    await context.close();
  });

  test("the history's activity shows a new case without reopening the archive", async () => {
    const { page, context } = await openMock(browser, {
      script: () => {
        const activity = [];
        const made = [];
        let n = 0;
        return {
          archive_activity: () => activity,
          list_cases: () => made,
          create_case: (args) => {
            n += 1;
            const c = { id: `c${n}`, archive_id: args.archiveId, number: n, title: args.input.title, reference: null, description: null, status: "open", opened_on: "2025-06-02", closed_on: null, note_count: 0, document_count: 0, created_at: "2025-06-02T10:00:00Z", updated_at: "2025-06-02T10:00:00Z" };
            activity.unshift({ seq: n, at: "2025-06-02T10:00:00Z", kind: "case_created", archive_id: args.archiveId, session_id: "s1", ref_id: c.id, payload: { number: n, status: "open" } });
            made.push(c);
            return c;
          },
        };
      },
    });
    await openFirstArchive(page);
    await page.getByTestId("tab-history").click();
    await page.getByTestId("history-tab").waitFor();
    assert.equal(await page.getByTestId("history-activity").locator("li").count(), 0);
    await page.getByTestId("case-new").click();
    await page.getByTestId("case-title").fill("Desahucio");
    await page.getByTestId("case-save").click();
    await page.getByTestId("history-activity").locator("li").first().waitFor();
    assert.match(await page.getByTestId("history-activity").textContent(), /Desahucio/);
    await context.close();
  });
});

describe("recovery and commands not built", () => {
  test("a recovery confirms the new password", async () => {
    const { page, context } = await openMock(browser, {
      demo: false,
      script: () => {
        let stage = "locked";
        return {
          app_status: () => ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" }),
          recover: () => {
            stage = "unlocked";
            return { migration: { from: 12, to: 12, backup: null } };
          },
        };
      },
    });
    await page.getByTestId("unlock-forgot").click();
    await page.getByTestId("recovery-key-input").fill("K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U");
    await page.getByTestId("recovery-password").fill("una clave nueva");
    await page.getByTestId("recovery-confirmation").fill("una clave nueva");
    await page.getByTestId("recovery-submit").click();
    await page.getByTestId("top-message").waitFor();
    assert.match(await page.getByTestId("top-message").textContent(), /contraseña nueva/);
    await context.close();
  });

  test("an action whose command the program does not know says that window and program do not match", async () => {
    const { page, context } = await openMock(browser, { script: () => ({ export_archives: () => Promise.reject("Command export_archives not found") }) });
    await openFirstArchive(page);
    await page.getByTestId("archive-export").click();
    const note = page.getByTestId("archive-note");
    await page.waitForFunction(() => document.querySelector('[data-testid="archive-note"]')?.getAttribute("data-tone") === "error");
    const text = await note.textContent();
    assert.match(text, /esta ventana y el programa instalado no coinciden .*export_archives.* Reinstale Quorvel\./);
    assert.doesNotMatch(text, /not found|todavía no está disponible/);
    await context.close();
  });
});
