// The back end's validation refusals as the user reads them: a place inside the program's data folder
// for every export, copy and backup, and an import of too many files. The answers are the back
// end's own (ui/e2e/fixtures/refusals.json, checked by its test TheRefusalsThePageIsTestedWith).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { backEndAnswer, openMock, openFirstArchive } from "./mock.mjs";

const REFUSALS = backEndAnswer("refusals.json");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const INSIDE = {
  es: "No se puede guardar en la carpeta de datos de Quorvel ni en una carpeta dentro de ella. Elija otro lugar, por ejemplo Documentos.",
  en: "Quorvel cannot save into its data folder or a folder inside it. Choose another place, such as Documents.",
};
const TOO_MANY = {
  es: "Se pueden adjuntar como máximo 100 archivos a la vez; no se adjuntó ninguno. Elija 100 o menos y adjunte los demás después.",
  en: "At most 100 files can be attached at once; none were attached. Choose 100 or fewer and attach the rest afterwards.",
};

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_MOCK__.invoke(c, a), [cmd, args]);

async function openAttachments(page, filename) {
  await openFirstArchive(page);
  const archiveId = await page.evaluate(() => window.__QUORVEL_MOCK__.calls.find((c) => c.cmd === "open_archive").args.id);
  if (filename) await invoke(page, "__add_attachment", { archiveId, filename });
  await page.getByTestId("tab-attachments").click();
  await page.getByTestId("attachments-tab").waitFor();
}

// Each place: the refused command, the steps to it and the note that shows the text.
const inside = (name, command, note, act) => ({ name, command, note, act, refusal: "inside_data_folder", expected: INSIDE });
const PLACES = [
  inside("the archive's export", "export_archives", "archive-note", async (page) => {
    await openFirstArchive(page);
    await page.getByTestId("archive-export").click();
  }),
  inside("the export of the chosen archives", "export_archives", "home-note", async (page) => {
    await page.getByTestId("bulk-select").click();
    await page.getByTestId("bulk-select-all").click();
    await page.getByTestId("bulk-export").click();
  }),
  inside("a document's export", "export_document", "document-note", async (page) => {
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    await page.locator('[data-choice="blank"]').click();
    await page.getByTestId("editor-sheet").click();
    await page.getByTestId("document-export-pdf").click();
  }),
  inside("the report's export", "export_report", "report-notice", async (page) => {
    await page.getByTestId("nav-reports").click();
    await page.getByTestId("report-cards").waitFor();
    await page.getByTestId("report-export-csv").click();
  }),
  inside("an attachment's copy", "save_attachment_copy", "viewer-note", async (page) => {
    await openAttachments(page, "foto.png");
    await page.getByTestId("attachment-open").click();
    await page.getByTestId("viewer-save-copy").click();
  }),
  inside("a backup", "create_backup", "backup-note", async (page) => {
    await page.getByTestId("nav-settings").click();
    await page.getByTestId("backup-create").click();
  }),
  {
    name: "an import of 101 files",
    command: "import_pending",
    note: "attachments-note",
    refusal: "too_many_files",
    expected: TOO_MANY,
    act: async (page) => {
      await openAttachments(page);
      await invoke(page, "__set_pick", { names: Array.from({ length: 101 }, (_, i) => `hoja ${i + 1}.pdf`) });
      await page.getByTestId("attachments-add").click();
    },
  },
];

describe("refusals of the back end", () => {
  for (const place of PLACES) {
    for (const lang of ["es", "en"]) {
      test(`${place.name} in ${lang}`, async () => {
        const { page, context, calls } = await openMock(browser, {
          script: (a) => ({
            app_status: { value: { stage: "unlocked", locale: a.lang, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } },
            [a.command]: { reject: a.refusal },
          }),
          arg: { lang, command: place.command, refusal: REFUSALS[place.refusal] },
        });
        await place.act(page);
        const note = page.getByTestId(place.note).and(page.locator('[data-tone="error"]'));
        await note.waitFor();
        assert.equal((await note.textContent()).trim(), place.expected[lang]);
        assert.equal((await calls(place.command)).length, 1);
        await context.close();
      });
    }
  }
});
