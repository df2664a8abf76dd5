// Accessibility: axe-core over every screen and dialog, and the keyboard paths through the
// dialogs, the case bar and the archive's tabs.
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

/** The serious and critical violations axe finds on the page as it stands. */
async function violations(page) {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

async function expectClean(page, where) {
  assert.deepEqual(await violations(page), [], where);
}

/** A store in `stage` whose status follows setup and unlock. */
function program(stage) {
  let current = stage;
  const status = () => ({ stage: current, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" });
  return {
    app_status: status,
    setup: () => {
      current = "unlocked";
      return { recovery_key: "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U" };
    },
    unlock: () => {
      current = "unlocked";
      return { migration: { from: 12, to: 12, backup: null } };
    },
  };
}

/** An archive with two cases, one of them empty, and one closed session. */
function richArchive() {
  const c = (id, number, title, status, notes) => ({
    id, archive_id: "a", number, title, reference: null, description: null, status, opened_on: "2025-05-01", closed_on: null,
    note_count: notes, document_count: 0, created_at: "2025-05-01T10:00:00Z", updated_at: "2025-05-01T10:00:00Z",
  });
  return {
    list_cases: { value: [c("c1", 1, "Desahucio", "open", 2), c("c2", 2, "Reclamación de cantidad " + "muy larga ".repeat(12), "pending", 0)] },
    list_sessions: {
      value: [
        {
          id: "s1", archive_id: "a", opened_at: "2025-05-20T13:00:00Z", last_heartbeat_at: "2025-05-20T13:40:00Z", closed_at: "2025-05-20T13:41:00Z",
          close_reason: "user", revision_type_id: "consultation", revision_type_name_es: "Consulta", revision_type_name_en: "Consultation",
          pricing: "hourly", rate_cents: 15000, currency: "USD", duration_s: 2460, billed_minutes: 42, amount_cents: 10500, summary: null, case_id: null, edit_count: 0,
          lines: [{ revision_type_id: "consultation", revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 15000, billed_minutes: 42, amount_cents: 10500 }],
        },
      ],
    },
  };
}

describe("axe finds no serious or critical violation", () => {
  test("on the screens before the main frame", async () => {
    const { page, context } = await openMock(browser, { script: program, arg: "needs_setup", demo: false });
    await page.getByTestId("setup-step-1").waitFor();
    await expectClean(page, "wizard, language");
    await page.getByTestId("setup-have-backup").click();
    await page.getByTestId("restore-dialog").waitFor();
    await expectClean(page, "restore dialog, no data");
    await page.keyboard.press("Escape");
    await page.getByTestId("restore-dialog").waitFor({ state: "detached" });
    await page.getByTestId("setup-language-es").click();
    await page.getByTestId("setup-next").click();
    await page.getByTestId("field-error").first().waitFor();
    await expectClean(page, "wizard, profile with errors");
    for (const [field, value] of [["full_name", "Ana Ruiz"], ["email", "ana@ruiz.pr"], ["firm_name", "Ruiz"], ["bar_number", "1"]])
      await page.getByTestId(`setup-field-${field}`).locator("input").fill(value);
    await page.getByTestId("setup-next").click();
    await page.getByTestId("setup-step-3").waitFor();
    await expectClean(page, "wizard, password");
    await page.getByTestId("setup-field-password").locator("input").fill("0123456789");
    await page.getByTestId("setup-field-confirmation").locator("input").fill("0123456789");
    await page.getByTestId("setup-create").click();
    await page.getByTestId("setup-step-4").waitFor();
    await expectClean(page, "wizard, recovery key");
    await context.close();
  });

  test("on the unlock and recovery screens", async () => {
    const { page, context } = await openMock(browser, { script: program, arg: "locked", demo: false });
    await page.getByTestId("unlock-screen").waitFor();
    await expectClean(page, "unlock");
    await page.getByTestId("unlock-restore").click();
    await page.getByTestId("restore-dialog").waitFor();
    await expectClean(page, "restore dialog, has data");
    await page.keyboard.press("Escape");
    await page.getByTestId("unlock-forgot").click();
    await page.getByTestId("recovery-screen").waitFor();
    await expectClean(page, "recovery");
    await context.close();
  });

  test("on the outside notice, the load error and the empty practice", async () => {
    const outside = await browser.newContext();
    const bare = await outside.newPage();
    await bare.goto(process.env.QUORVEL_PAGE_URL ?? "http://127.0.0.1:4173/");
    await bare.getByTestId("outside-notice").waitFor();
    await expectClean(bare, "outside notice");
    await outside.close();

    const failing = await openMock(browser, {
      demo: false,
      script: () => ({ app_status: { reject: { code: "io", message: "", detail: null, retry_after: null, values: null } } }),
    });
    await failing.page.getByTestId("load-error").waitFor();
    await expectClean(failing.page, "load error");
    await failing.context.close();

    const empty = await openMock(browser, { demo: false });
    await empty.page.getByTestId("home-empty").waitFor();
    await expectClean(empty.page, "empty home");
    await empty.context.close();
  });

  test("on the home list and its dialogs", async () => {
    const { page, context } = await openMock(browser);
    await page.getByTestId("archive-list").waitFor();
    await expectClean(page, "home list");
    await page.getByTestId("new-archive").click();
    await page.getByTestId("new-archive-dialog").waitFor();
    await expectClean(page, "new archive, kind");
    await page.getByTestId("new-archive-kind-person").click();
    await page.getByTestId("new-archive-more").click();
    await expectClean(page, "new archive, details");
    await page.keyboard.press("Escape");
    await page.getByTestId("bulk-select").click();
    await page.getByTestId("archive-card").first().click();
    await expectClean(page, "home list, selecting");
    await page.getByTestId("bulk-delete").click();
    await page.getByTestId("bulk-delete-dialog").waitFor();
    await expectClean(page, "bulk delete");
    await context.close();
  });

  test("on the archive view, its tabs and dialogs", async () => {
    const { page, context } = await openMock(browser, { script: richArchive });
    await openFirstArchive(page);
    for (const tab of ["notes", "documents", "attachments", "research", "details", "history"]) {
      await page.getByTestId(`tab-${tab}`).click();
      await page.getByTestId(`panel-${tab}`).waitFor();
      await expectClean(page, `tab ${tab}`);
    }
    await page.getByTestId("session-edit").click();
    await page.getByTestId("correction-dialog").waitFor();
    await expectClean(page, "correction dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("case-chip").nth(1).click();
    await page.getByTestId("case-card").waitFor();
    await expectClean(page, "case card");
    await page.getByTestId("case-delete").click();
    await page.getByTestId("case-delete-confirm").waitFor();
    await expectClean(page, "case delete question");
    await page.keyboard.press("Escape");
    await page.getByTestId("case-new").click();
    await page.getByTestId("case-dialog").waitFor();
    await expectClean(page, "case dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("archive-close").click();
    await page.getByTestId("close-option").first().waitFor();
    await expectClean(page, "close-session dialog");
    await page.getByTestId("close-option-check").first().check();
    await expectClean(page, "close-session dialog, selecting");
    await context.close();
  });

  test("on the notes and documents tabs, the document page and their dialogs", async () => {
    const { page, context } = await openMock(browser, { script: richArchive });
    await openFirstArchive(page);
    await page.getByTestId("note-new").fill("Llamada de seguimiento.");
    await page.getByTestId("note-add").click();
    await page.getByTestId("note-versions-toggle").click();
    await page.getByTestId("note-version").waitFor();
    await expectClean(page, "notes tab with a note and its versions");
    await page.getByTestId("note-delete").click();
    await page.getByTestId("note-delete-question").waitFor();
    await expectClean(page, "note delete question");
    await page.keyboard.press("Escape");
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    await page.getByTestId("new-document-dialog").waitFor();
    await expectClean(page, "new document dialog");
    await page.locator('[data-choice="blank"]').click();
    await page.getByTestId("editor-sheet").click();
    await page.keyboard.type("Texto. ");
    await page.getByTestId("editor-insert-field").click();
    await page.getByTestId("field-option-client.name").waitFor();
    await expectClean(page, "field menu");
    await page.getByTestId("field-option-client.name").click();
    await page.getByTestId("field-entry").waitFor();
    await expectClean(page, "document page with a field");
    await page.getByTestId("editor-insert-field").click();
    await page.getByTestId("field-option-custom").click();
    await page.getByTestId("custom-field-dialog").waitFor();
    await expectClean(page, "custom field dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("document-save").click();
    await page.getByTestId("document-versions-open").click();
    await page.getByTestId("document-version").first().waitFor();
    await expectClean(page, "versions dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("document-save-as-template").click();
    await page.getByTestId("save-as-template").waitFor();
    await expectClean(page, "save as template dialog");
    await page.keyboard.press("Escape");
    await page.getByTestId("document-back").click();
    await page.getByTestId("document-row").waitFor();
    await expectClean(page, "documents list");
    await page.getByTestId("document-move-copy").click();
    await page.getByTestId("move-copy-menu").waitFor();
    await expectClean(page, "move or copy menu");
    await page.keyboard.press("Escape");
    await page.getByTestId("case-chip").nth(1).click();
    await page.getByTestId("documents-import").click();
    await page.getByTestId("import-dialog").waitFor();
    await expectClean(page, "import dialog");
    await context.close();
  });

  test("on the orphan form of the close dialog and the waiting notice", async () => {
    const { page, context } = await openMock(browser, {
      script: () => ({
        current_session: {
          value: {
            session: {
              id: "s9", archive_id: "a", opened_at: "2025-06-01T09:00:00Z", last_heartbeat_at: "2025-06-01T10:00:00Z", closed_at: null,
              close_reason: null, revision_type_id: null, revision_type_name_es: null, revision_type_name_en: null, pricing: null,
              rate_cents: null, currency: null, duration_s: null, billed_minutes: null, amount_cents: null, summary: null, case_id: null,
              edit_count: 0, lines: [],
            },
            archive_name: "María López",
            orphaned: true,
          },
        },
      }),
    });
    await page.getByTestId("close-dialog").waitFor();
    await page.getByTestId("close-option").first().waitFor();
    await expectClean(page, "orphan close dialog");
    await context.close();

    const waiting = await openMock(browser, {
      script: () => ({
        cloud_sync_before_close: { value: true },
        cloud_backup_state: { value: { busy: { phase: "uploading", done: 10, total: 100 }, auto: false, last_success: null, last_error: null, sync: true, last_sync: null, sync_error: null, unsent: true, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true } },
      }),
    });
    await waiting.page.getByTestId("home-view").waitFor();
    await waiting.emit("close-requested", null);
    await waiting.page.getByTestId("waiting-notice").waitFor();
    await expectClean(waiting.page, "waiting notice");
    await waiting.context.close();
  });
});

describe("the keyboard", () => {
  test("a dialog takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async () => {
    const { page, context } = await openMock(browser);
    await page.getByTestId("archive-list").waitFor();
    const opener = page.getByTestId("new-archive");
    await opener.focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByTestId("new-archive-dialog");
    await dialog.waitFor();
    const inside = () => page.evaluate(() => !!document.activeElement?.closest('[data-testid="new-archive-dialog"]'));
    await page.waitForFunction(() => !!document.activeElement?.closest('[data-testid="new-archive-dialog"]'));
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await inside(), true, `after ${i + 1} Tab presses`);
    }
    await page.keyboard.press("Shift+Tab");
    assert.equal(await inside(), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "new-archive");
    await context.close();
  });

  test("Enter submits the new-archive and the new-case forms", async () => {
    const { page, context, calls } = await openMock(browser);
    await page.getByTestId("new-archive").click();
    await page.getByTestId("new-archive-kind-entity").click();
    await page.getByTestId("new-archive-name").fill("Construcciones Roca");
    await page.getByTestId("new-archive-name").press("Enter");
    await page.getByTestId("archive-view").waitFor();
    assert.equal((await calls("create_archive")).length, 1);
    await page.getByTestId("case-new").click();
    await page.getByTestId("case-title").fill("Obra nueva");
    await page.getByTestId("case-title").press("Enter");
    await page.getByTestId("case-dialog").waitFor({ state: "detached" });
    const [created] = await calls("create_case");
    assert.equal(created.args.input.title, "Obra nueva");
    await context.close();
  });

  test("the case-delete question states itself, and Escape cancels it", async () => {
    const { page, context, calls } = await openMock(browser, { script: richArchive });
    await openFirstArchive(page);
    await page.getByTestId("case-chip").nth(1).click();
    await page.getByTestId("case-delete").click();
    const question = page.getByTestId("case-delete-confirm");
    await question.waitFor();
    assert.equal(await page.locator('[role="alertdialog"]').count(), 1);
    assert.match(await question.getByRole("heading").textContent(), /^¿Eliminar el caso #2 Reclamación/);
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    assert.equal((await calls("delete_case")).length, 0);
    await page.getByTestId("case-delete").click();
    await page.getByTestId("case-delete-confirm-yes").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "delete_case"));
    await context.close();
  });

  test("the close dialog's work types are buttons a keyboard reaches", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("archive-close").click();
    const pick = page.getByTestId("close-option-pick").first();
    await pick.waitFor();
    assert.equal(await pick.evaluate((e) => e.tagName), "BUTTON");
    await pick.focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("home-view").waitFor();
    assert.equal((await calls("close_session")).length, 1);
    await context.close();
  });

  test("the archive's tabs move with the arrow keys", async () => {
    const { page, context } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-notes").focus();
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("panel-documents").waitFor();
    assert.equal(await page.getByTestId("tab-documents").getAttribute("aria-selected"), "true");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    await page.getByTestId("panel-history").waitFor();
    await context.close();
  });
});

describe("axe over the reports and settings views", () => {
  test("on the reports view, a month's details, the custom period and the amount dialog", async () => {
    const { page, context } = await openMock(browser);
    await page.getByTestId("nav-reports").click();
    await page.getByTestId("report-row").first().waitFor();
    await expectClean(page, "reports view");
    await page.getByTestId("report-bar").nth(11).focus();
    await page.getByTestId("report-bar-tip").waitFor();
    await expectClean(page, "reports view, a month's details");
    await page.getByTestId("report-preset-custom").click();
    await page.getByTestId("report-to").fill("2020-01-01");
    await page.getByTestId("report-bad-range").waitFor();
    await expectClean(page, "reports view, bad range");
    await page.getByTestId("report-preset-this_month").click();
    await page.getByTestId("report-row-edit").first().click();
    await page.getByTestId("amount-dialog").waitFor();
    await expectClean(page, "amount dialog");
    await context.close();
  });

  test("on the settings view with its forms open and the restore dialog", async () => {
    const { page, context } = await openMock(browser, { script: () => ({ "plugin:updater|check": { value: { version: "1.2.0", rid: 1 } } }) });
    await page.getByTestId("nav-settings").click();
    await page.getByTestId("lock-option-never").waitFor();
    await expectClean(page, "settings view");
    await page.getByTestId("lock-option-never").locator("input").check();
    await page.getByTestId("lock-confirm").waitFor();
    await page.getByTestId("rate-row").first().getByTestId("rate-amount").fill("x");
    await page.getByTestId("rate-row").first().getByTestId("rate-save").click();
    await page.getByTestId("rate-error").waitFor();
    await page.getByTestId("password-current").fill("a");
    await page.getByTestId("password-submit").click();
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-found").waitFor();
    await page.getByTestId("integrity-verify").click();
    await page.getByTestId("integrity-note").waitFor();
    await page.getByTestId("about-notices").locator("summary").click();
    await expectClean(page, "settings view with its forms open");
    await page.getByTestId("backup-restore").click();
    await page.getByTestId("restore-dialog").waitFor();
    await expectClean(page, "restore dialog from the settings");
    await context.close();
  });
});
