// The archive's export button: one export at a time, the working note while it runs, the folder
// written once it answers; a lock asked for meanwhile waits for it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

test("the export button waits for the running export and then names the folder", async () => {
  const { page, context, calls } = await openMock(browser, {
    script: () => ({
      export_archives: () =>
        new Promise((resolve) => {
          window.__finishExport = () =>
            resolve([{ folder: "/Users/ana/Exportes/Ana - 2026-03-04", notes: 1, documents: 0, attachments: 0, research: 0 }]);
        }),
    }),
  });
  await openFirstArchive(page);
  const button = page.getByTestId("archive-export");
  await button.click();
  const note = page.getByTestId("archive-note");
  await note.waitFor();
  assert.match(await note.textContent(), /Exportando/);
  assert.equal(await button.isDisabled(), true);
  await page.waitForFunction(() => typeof window.__finishExport === "function");
  await page.evaluate(() => window.__finishExport());
  await page.waitForFunction(() => document.querySelector('[data-testid="archive-note"]')?.getAttribute("data-tone") === "success");
  assert.match(await note.textContent(), /Ana - 2026-03-04/);
  assert.equal(await button.isDisabled(), false);
  assert.equal((await calls("export_archives")).length, 1);
  await context.close();
});

test("a lock asked for during an export says it waits and locks once the export has answered", async () => {
  const { page, context, calls } = await openMock(browser, {
    script: () => {
      let finished = () => {};
      const done = new Promise((resolve) => {
        finished = resolve;
      });
      window.__finishExport = () => finished();
      let locked = false;
      return {
        app_status: () => {
          const stage = locked ? "locked" : "unlocked";
          return { stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/m" };
        },
        export_archives: () =>
          done.then(() => [{ folder: "/Users/ana/Exportes/Ana - 2026-03-04", notes: 1, documents: 0, attachments: 0, research: 0 }]),
        // As the back end answers: only once the export has ended.
        lock: () =>
          done.then(() => {
            locked = true;
            return null;
          }),
      };
    },
  });
  await page.getByTestId("bulk-select").click();
  await page.getByTestId("bulk-select-all").click();
  await page.getByTestId("bulk-export").click();
  await page.getByTestId("lock-button").click();
  const note = page.getByTestId("top-message");
  await note.waitFor();
  assert.match(await note.textContent(), /se bloqueará en cuanto termine la exportación/);
  assert.equal(await page.getByTestId("unlock-screen").count(), 0);
  await page.evaluate(() => window.__finishExport());
  await page.getByTestId("unlock-screen").waitFor();
  assert.equal((await calls("lock")).length, 1);
  await context.close();
});
