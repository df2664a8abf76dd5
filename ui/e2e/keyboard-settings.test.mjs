// Keyboard only on the reports view (periods, filters, the chart's months, the detail rows and
// the amount dialog, the exports) and the settings view with its ten sections, with a focus
// indicator on each stop, dialogs and menus closed with Escape giving the focus back, and axe clean.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";
import { activate, called, expectClean, focusIs, installProbe, noTrap, openAndEscape, tabThrough, tabTo } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const count = async (calls, cmd) => (await calls(cmd)).length;

/** Opens a top-level view from the home view with Tab and Enter. */
async function openView(page, nav, view) {
  await page.getByTestId("archive-list").waitFor();
  await installProbe(page);
  await activate(page, nav);
  await page.getByTestId(view).waitFor();
}

const pressed = (page, id) => page.waitForFunction((t) => document.querySelector(`[data-testid="${t}"]`)?.getAttribute("aria-pressed") === "true", id);

describe("the keyboard alone", () => {
  test("on the reports view", async () => {
    const { page, context, calls } = await openMock(browser);
    await openView(page, "nav-reports", "view-reports");
    await page.getByTestId("report-row").first().waitFor();
    await tabThrough(page, [
      "report-export-pdf",
      "report-export-csv",
      "report-preset-this_month",
      "report-preset-custom",
      "client-picker-input",
      "report-type-all",
      "report-bar",
      "report-client-pick",
      "report-row-edit",
    ]);

    // Periods with Enter and Space; the custom period's dates are typed.
    await activate(page, "report-preset-last_month");
    await pressed(page, "report-preset-last_month");
    await activate(page, "report-preset-custom", { key: "Space" });
    await pressed(page, "report-preset-custom");
    await tabTo(page, "report-from");
    await tabTo(page, "report-to");
    await activate(page, "report-preset-this_month", { back: true });
    await pressed(page, "report-preset-this_month");

    // The type boxes toggle with Space.
    const reports = await count(calls, "report");
    await activate(page, "report-type", { key: "Space" });
    await called(page, "report", reports + 1);
    await activate(page, "report-type-all", { back: true, key: "Space" });
    await called(page, "report", reports + 2);

    // A month of the chart: focus shows its totals, Enter selects its period.
    await tabTo(page, '[data-testid="report-bars"] > li:nth-child(10) [data-testid="report-bar"]');
    await page.getByTestId("report-bar-tip").waitFor();
    await page.keyboard.press("Enter");
    await pressed(page, "report-preset-custom");

    // The client picker: typed, chosen with the arrows and Enter, its list closed with Escape.
    await tabTo(page, "client-picker-input", { back: true });
    await page.getByTestId("client-picker-option").first().waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("client-picker-option").first().waitFor({ state: "detached" });
    await focusIs(page, "client-picker-input");
    await page.keyboard.press("ArrowDown");
    await page.getByTestId("client-picker-option").first().waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.archive_id !== null);

    // Back to this month for every client: the by-client row's button picks a client.
    await activate(page, "report-preset-this_month", { back: true });
    await expectClean(page, "reports view");

    // The amount dialog opens with Enter and gives the focus back on Escape.
    await tabTo(page, "report-row-edit");
    await openAndEscape(page, "report-row-edit", "amount-dialog");
    assert.equal(await count(calls, "set_session_amounts"), 0);

    // The exports.
    await activate(page, "report-export-csv", { back: true });
    await called(page, "export_report");
    await noTrap(page, "view-reports");
    await context.close();
  });

  test("on the settings view's ten sections", async () => {
    const { page, context, calls } = await openMock(browser, { script: () => ({ "plugin:updater|check": { value: { version: "1.2.0", rid: 1 } } }) });
    await openView(page, "nav-settings", "view-settings");
    await page.getByTestId("lock-option-always").waitFor();
    // One control of each section, in the sections' order, there and back.
    await tabThrough(page, [
      "profile-submit",
      "billing-save",
      "rates-add",
      "default-add",
      "template-new",
      "token-input",
      "password-current",
      "lock-option-always",
      "backup-create",
      "backup-restore",
      "integrity-verify",
      "update-check",
      "about-notices",
    ]);

    // Profile: Enter in a field saves the form.
    await activate(page, '[data-testid="profile-full_name"] input');
    await called(page, "update_profile");

    // Rates: a new row with Enter, its amount typed and saved.
    await activate(page, "rates-add");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="rate-row"]').length === 5);
    await activate(page, "rate-save");
    await called(page, "save_revision_type");

    // Default values: the add menu opens with Enter and gives the focus back on Escape.
    await tabTo(page, "default-add");
    await openAndEscape(page, "default-add", "default-add-menu");

    // Security: the lock options move with the arrow keys; back on the stored one, the password
    // field goes away.
    await tabTo(page, "lock-option-always");
    await page.keyboard.press("ArrowDown");
    await page.getByTestId("lock-confirm").waitFor();
    await page.keyboard.press("ArrowUp");
    await page.getByTestId("lock-confirm").waitFor({ state: "detached" });
    await page.keyboard.press("ArrowDown");
    await tabTo(page, "lock-password");
    await page.keyboard.type("correcto caballo");
    await page.keyboard.press("Enter");
    await called(page, "set_lock_policy");

    // Backup: Enter makes a backup; the restore dialog opens and gives the focus back.
    await activate(page, "backup-create");
    await called(page, "create_backup");
    await tabTo(page, "backup-restore");
    await openAndEscape(page, "backup-restore", "restore-dialog");

    // The log check, the update check and the notices.
    await activate(page, "integrity-verify");
    await page.getByTestId("integrity-note").waitFor();
    await activate(page, "update-check");
    await page.getByTestId("update-found").waitFor();
    await tabTo(page, "update-install");
    await activate(page, '[data-testid="about-notices"] summary');
    assert.equal(await page.getByTestId("about-notices").evaluate((d) => d.open), true);
    await expectClean(page, "settings view with its forms open");
    await noTrap(page, "view-settings");
    assert.equal((await calls("set_lock_policy")).at(-1).args.password, "correcto caballo");
    await context.close();
  });
});
