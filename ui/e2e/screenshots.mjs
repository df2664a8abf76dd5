// Screenshots of the main screens in both languages at the smallest window
// (900 × 600) and a large one (1440 × 900), into test-results/screens/.
// Run after `npm run build`: node e2e/screenshots.mjs
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "../scripts/serve.mjs";
import { launch } from "./browser.mjs";

const ui = fileURLToPath(new URL("..", import.meta.url));
const out = join(ui, "test-results", "screens");
mkdirSync(out, { recursive: true });
const server = await serve(join(ui, "dist-mock"));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const SIZES = [
  [900, 600],
  [1440, 900],
];

async function open(viewport, lang, { stage = "unlocked", demo = true, extra = "" } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.addInitScript(`window.__QUORVEL_MOCK_SCRIPT__ = {
    app_status: { value: { stage: ${JSON.stringify(stage)}, locale: ${JSON.stringify(lang)}, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } },
    cloud_backup_state: { value: { busy: null, auto: true, last_success: new Date(Date.now() - 3 * 3600e3).toISOString(), last_error: null, sync: true, last_sync: null, sync_error: null, unsent: false, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true } },
    ${extra}
  };`);
  await page.goto(`${base}?mock${demo ? "=demo" : ""}`);
  return { page, context };
}

const shots = [];
for (const [width, height] of SIZES) {
  const viewport = { width, height };
  for (const lang of ["es", "en"]) {
    const tag = `${lang}-${width}x${height}`;
    const shot = async (page, name) => {
      const file = join(out, `${name}-${tag}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    };
    {
      const { page, context } = await open(viewport, lang, { stage: "needs_setup", demo: false });
      await page.getByTestId("setup-step-1").waitFor();
      await shot(page, "wizard-1-language");
      await page.getByTestId(`setup-language-${lang}`).click();
      await page.getByTestId("setup-next").click();
      await shot(page, "wizard-2-profile-errors");
      for (const [f, v] of Object.entries({ full_name: "Ana Ruiz Santiago", email: "ana@ruizasociados.pr", firm_name: "Ruiz & Asociados", bar_number: "12345" })) {
        await page.getByTestId(`setup-field-${f}`).locator("input").fill(v);
      }
      await page.getByTestId("setup-next").click();
      await page.getByTestId("setup-field-password").locator("input").fill("0123456789");
      await page.getByTestId("setup-field-confirmation").locator("input").fill("0123456789");
      await page.getByTestId("setup-create").click();
      await page.getByTestId("setup-step-4").waitFor();
      await shot(page, "wizard-4-recovery");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang, { stage: "locked", demo: false });
      await page.getByTestId("unlock-screen").waitFor();
      await shot(page, "unlock");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang, { demo: false });
      await page.getByTestId("home-empty").waitFor();
      await shot(page, "home-empty");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang);
      await page.getByTestId("archive-list").waitFor();
      await shot(page, "home-20");
      await page.getByTestId("archive-card").first().click();
      await page.getByTestId("archive-view").waitFor();
      await shot(page, "archive-view");
      await page.getByTestId("archive-close").click();
      await page.getByTestId("close-option").first().waitFor();
      await page.getByTestId("close-option-check").nth(0).check();
      await page.getByTestId("close-option-check").nth(1).check();
      await shot(page, "close-dialog");
      await page.getByTestId("close-keep-working").click();
      // The document page with its toolbar, scrolled, and the question before exporting empty fields.
      await page.getByTestId("tab-documents").click();
      await page.getByTestId("documents-new").click();
      await shot(page, "new-document");
      await page.locator(`[data-choice="builtin-services-${lang}"]`).click();
      await page.getByTestId("document-page").waitFor();
      await shot(page, "document");
      await page.locator("main").evaluate((m) => (m.scrollTop = 600));
      await shot(page, "document-scrolled");
      await page.getByTestId("document-export-pdf").click();
      await page.getByTestId("document-export-unfilled").waitFor();
      await shot(page, "document-export-unfilled");
      await context.close();
    }
    {
      // A computer without cloud credentials: the backup section and the restore dialog.
      const noDevice = `cloud_backup_state: { value: { busy: null, auto: false, last_success: null, last_error: null, sync: false, last_sync: null, sync_error: null, unsent: false, credentials: false, waiting_for_session: false, skipped_sets: 0, waiting_files: 0 } },`;
      const { page, context } = await open(viewport, lang, { extra: noDevice });
      await page.getByTestId("nav-settings").click();
      await page.getByTestId("cloud-not-set-up").scrollIntoViewIfNeeded();
      await shot(page, "settings-cloud-not-set-up");
      await page.getByTestId("backup-restore").click();
      await page.getByTestId("restore-from-cloud").waitFor();
      await shot(page, "restore-cloud-not-set-up");
      await context.close();
    }
    {
      // Research: the client picker of "save to a case".
      const { page, context } = await open(viewport, lang);
      await page.getByTestId("nav-research").click();
      await page.getByTestId("search-submit").click();
      await page.getByTestId("result-row").first().click();
      await page.getByTestId("opinion-html").waitFor();
      await page.evaluate(() => {
        const p = document.querySelector('[data-testid="opinion-html"] p');
        const r = document.createRange();
        r.setStart(p.firstChild, 0);
        r.setEnd(p.firstChild, 40);
        const sel = document.getSelection();
        sel.removeAllRanges();
        sel.addRange(r);
        p.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      });
      await page.getByTestId("quote-start").click();
      await page.getByTestId("quote-save").click();
      await page.getByTestId("client-picker-option").nth(3).waitFor();
      await shot(page, "research-save-picker");
      await context.close();
    }
    {
      // A Word file's preview with its lists and table, as the back end answers it.
      const answer = readFileSync(join(ui, "e2e", "fixtures", "docx-preview.json"), "utf8");
      const { page, context } = await open(viewport, lang, { extra: `attachment_preview: { value: ${answer} },` });
      await page.getByTestId("archive-card").first().click();
      const archiveId = await page.evaluate(() => window.__QUORVEL_MOCK__.calls.find((c) => c.cmd === "open_archive").args.id);
      await page.evaluate((id) => window.__QUORVEL_MOCK__.invoke("__add_attachment", { archiveId: id, filename: "contrato.docx" }), archiveId);
      await page.getByTestId("tab-attachments").click();
      await page.getByTestId("attachment-open").click();
      await page.getByTestId("preview-doc-table").waitFor();
      await shot(page, "docx-preview");
      await context.close();
    }
    {
      // The back end's refusals of a place inside its data folder and of too many files.
      const refusals = JSON.parse(readFileSync(join(ui, "e2e", "fixtures", "refusals.json"), "utf8"));
      const extra = `export_archives: { reject: ${JSON.stringify(refusals.inside_data_folder)} }, import_pending: { reject: ${JSON.stringify(refusals.too_many_files)} },`;
      const { page, context } = await open(viewport, lang, { extra });
      await page.getByTestId("archive-card").first().click();
      await page.getByTestId("archive-export").click();
      await page.getByTestId("archive-note").and(page.locator('[data-tone="error"]')).waitFor();
      await shot(page, "refused-inside-data-folder");
      await page.getByTestId("archive-note").getByRole("button").click();
      await page.getByTestId("tab-attachments").click();
      await page.evaluate(() => window.__QUORVEL_MOCK__.invoke("__set_pick", { names: Array.from({ length: 101 }, (_, i) => `hoja ${i + 1}.pdf`) }));
      await page.getByTestId("attachments-add").click();
      await page.getByTestId("attachments-note").and(page.locator('[data-tone="error"]')).waitFor();
      await shot(page, "refused-too-many-files");
      await context.close();
    }
  }
}
await browser.close();
server.close();
console.log(shots.join("\n"));
