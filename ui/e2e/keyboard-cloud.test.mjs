// Keyboard only on the cloud panel of the backup settings (back up now, the two switches, the
// list with restore and delete) and on the restore dialog's cloud forms (the list, the download,
// the password of the fetched backup), with a focus indicator on each stop, the focus kept in the
// dialog while its forms change and given back on Escape, and axe clean.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";
import { activate, called, expectClean, focusInDialog, focusIs, installProbe, noTrap, openAndEscape, tabThrough, tabTo } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

/** A computer that has backed up before, with two backups in the cloud. */
const backedUp = () => {
  const state = { busy: null, auto: true, last_success: "2026-12-18T10:00:00Z", last_error: null, sync: false, last_sync: null, sync_error: null, unsent: false, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true };
  return {
    cloud_backup_state: { value: state },
    cloud_backup_now: { value: { ...state, last_success: "2026-12-19T10:00:00Z" } },
    cloud_backup_set_auto: (args) => ({ ...state, auto: args.on }),
    cloud_sync_set: { value: { ...state, sync: true } },
    cloud_backups: {
      value: {
        backups: [
          { id: "b-1", device_name: "Oficina", this_device: true, created_at: "2026-12-17T09:00:00Z", size_bytes: 2048 },
          { id: "b-2", device_name: "Portátil", this_device: false, created_at: "2026-12-18T09:00:00Z", size_bytes: 4096 },
        ],
        used_bytes: 6144,
        quota_bytes: 1073741824,
        max_bytes: 536870912,
        keep: 5,
      },
    },
    cloud_backup_fetch: {
      value: { token: 77, summary: { created_at: "2026-12-18T09:00:00Z", app_version: "1.1.2", schema_version: 12, firm_name: "Ruiz & Asociados", attachments: 2, total_size: 4096 } },
    },
    cloud_backup_delete: { value: null },
  };
};

async function openCloud() {
  const opened = await openMock(browser, { script: backedUp });
  const { page } = opened;
  await page.getByTestId("archive-list").waitFor();
  await installProbe(page);
  await activate(page, "nav-settings");
  await page.getByTestId("cloud-row").first().waitFor();
  return opened;
}

describe("the keyboard alone", () => {
  test("on the cloud panel: back up now, the switches, restore and delete from the list", async () => {
    const { page, context, calls } = await openCloud();
    await tabThrough(page, ["backup-create", "backup-restore", "cloud-backup-now", "cloud-auto", "cloud-sync", "cloud-row-restore", "cloud-row-delete"]);
    await activate(page, "cloud-backup-now");
    await called(page, "cloud_backup_now");
    await focusIs(page, "cloud-backup-now", "after backing up");
    // The switches toggle with Space and keep the focus.
    await activate(page, "cloud-auto", { key: "Space" });
    await called(page, "cloud_backup_set_auto");
    await focusIs(page, "cloud-auto", "after the automatic backups switch");
    await activate(page, "cloud-sync", { key: "Space" });
    await called(page, "cloud_sync_set");
    await focusIs(page, "cloud-sync", "after the sync switch");
    // Delete asks first; Escape gives the focus back; Enter on yes deletes.
    await tabTo(page, "cloud-row-delete");
    await openAndEscape(page, "cloud-row-delete", "cloud-delete-confirm");
    assert.equal((await calls("cloud_backup_delete")).length, 0);
    await page.keyboard.press("Enter");
    await page.getByTestId("cloud-delete-confirm").waitFor();
    await activate(page, "cloud-delete-confirm-yes");
    await called(page, "cloud_backup_delete");
    await expectClean(page, "cloud panel");
    // Restore from a row opens the dialog on the fetched backup, its password focused; Escape
    // closes it and gives the focus back to the row's button.
    await activate(page, "cloud-row-restore", { back: true });
    await page.getByTestId("restore-dialog").waitFor();
    await focusIs(page, "restore-password", "on the fetched backup");
    await page.keyboard.press("Escape");
    await page.getByTestId("restore-dialog").waitFor({ state: "detached" });
    await focusIs(page, "cloud-row-restore", "after the restore dialog closed");
    await noTrap(page, "cloud-panel");
    await context.close();
  });

  test("on the restore dialog's cloud forms: the list, the download and the password", async () => {
    const { page, context, calls } = await openCloud();
    await tabTo(page, "backup-restore");
    await openAndEscape(page, "backup-restore", "restore-dialog");
    await page.keyboard.press("Enter");
    await page.getByTestId("restore-dialog").waitFor();
    await activate(page, "restore-from-cloud");
    await page.getByTestId("restore-cloud-row").first().waitFor();
    // The form changed under the focus: it stays in the dialog, on the list's first button.
    await focusIs(page, "restore-cloud-pick", "when the cloud list shows");
    await tabThrough(page, ["restore-cloud-pick", "restore-cancel"]);
    await expectClean(page, "restore dialog, cloud list");
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await focusInDialog(page), true, `Tab ${i + 1} left the restore dialog`);
    }
    await activate(page, '[data-testid="restore-cloud-row"]:nth-child(2) [data-testid="restore-cloud-pick"]');
    await called(page, "cloud_backup_fetch");
    assert.deepEqual((await calls("cloud_backup_fetch")).at(-1).args, { id: "b-2" });
    await page.getByTestId("restore-summary").waitFor();
    await focusIs(page, "restore-password", "on the fetched backup");
    await page.keyboard.type("la clave");
    await tabTo(page, "restore-submit");
    await expectClean(page, "restore dialog, fetched backup");
    await page.keyboard.press("Enter");
    await called(page, "restore_backup");
    assert.deepEqual((await calls("restore_backup")).at(-1).args, { token: 77, password: "la clave" });
    await context.close();
  });
});
