// Start-up gates, the set-up wizard, unlock and the closing flow on the mock bridge.
import { after, before, describe, test } from "node:test";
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

/** A `cloud_sync_now` that answers only when the test says so. */
function heldSync() {
  return {
    cloud_sync_now: () =>
      new Promise((resolve) => {
        window.__answerSync = resolve;
      }),
  };
}

describe("the synchronisation gate", () => {
  test("a pass answered within 400 ms never shows the gate", async () => {
    const { page, context, problems } = await openMock(browser, { script: heldSync, clock: true });
    await page.evaluate(() => {
      window.__gateSeen = !!document.querySelector('[data-testid="sync-gate"]');
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="sync-gate"]')) window.__gateSeen = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByTestId("sync-gate-pending").waitFor();
    await page.waitForFunction(() => typeof window.__answerSync === "function");
    await page.clock.runFor(399);
    await page.evaluate(() => window.__answerSync({ outcome: "done", merged: [], sent: false, skipped: 0 }));
    await page.getByTestId("main-frame").waitFor();
    await page.clock.runFor(2000);
    assert.equal(await page.evaluate(() => window.__gateSeen), false);
    assert.equal(await page.getByTestId("sync-note").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a slow pass shows the gate at 400 ms, and skipping cancels it without a note", async () => {
    const { page, context, calls } = await openMock(browser, { script: heldSync, clock: true });
    await page.getByTestId("sync-gate-pending").waitFor();
    await page.clock.runFor(399);
    assert.equal(await page.getByTestId("sync-gate").count(), 0);
    await page.clock.runFor(1);
    await page.getByTestId("sync-gate").waitFor();
    await page.getByTestId("sync-skip").click();
    await page.getByTestId("main-frame").waitFor();
    assert.equal((await calls("cloud_backup_cancel")).length, 1);
    assert.equal((await calls("cloud_sync_now")).length, 1);
    // The answer that comes after the skip changes nothing.
    await page.evaluate(() => window.__answerSync({ outcome: "done", merged: [{ changes: 4, device: "Oficina" }], sent: false, skipped: 0 }));
    await page.clock.runFor(1000);
    assert.equal(await page.getByTestId("sync-note").count(), 0);
    await context.close();
  });

  const outcomes = [
    { name: "merged changes", answer: { value: { outcome: "done", merged: [{ changes: 3, device: "Oficina" }, { changes: 1, device: "Casa" }], sent: false, skipped: 0 } }, note: "Se combinaron 3 cambios hechos en Oficina. Se combinó 1 cambio hecho en Casa." },
    { name: "nothing merged", answer: { value: { outcome: "done", merged: [], sent: false, skipped: 0 } }, note: null },
    { name: "sync off", answer: { value: { outcome: "off" } }, note: null },
    { name: "a newer program elsewhere", answer: { reject: { code: "database_newer_than_app", message: "", detail: null, retry_after: null, values: null } }, note: "Otra de sus computadoras" },
    { name: "a busy cloud", answer: { reject: { code: "cloud_busy", message: "", detail: null, retry_after: null, values: null } }, note: null },
    { name: "no network", answer: { reject: { code: "server_unreachable", message: "", detail: null, retry_after: null, values: null } }, note: "No se pudo sincronizar: No se pudo conectar con Quorvel." },
    { name: "a code without text", answer: { reject: { code: "brand_new", message: "", detail: null, retry_after: null, values: null } }, note: "No se pudo sincronizar: Ocurrió un error inesperado." },
  ];
  for (const { name, answer, note } of outcomes) {
    test(`outcome: ${name}`, async () => {
      const { page, context } = await openMock(browser, { script: (a) => ({ cloud_sync_now: a }), arg: answer });
      await page.getByTestId("home-view").waitFor();
      if (note === null) assert.equal(await page.getByTestId("sync-note").count(), 0);
      else assert.match(await page.getByTestId("sync-note").textContent(), new RegExp(note.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
      await context.close();
    });
  }
});

/** A program with no data whose status follows `setup`. */
function freshProgram() {
  let stage = "needs_setup";
  return {
    app_status: () => ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: stage === "unlocked" ? 12 : null, latest_schema_version: 12, data_dir: "/mock/Quorvel" }),
    setup: () => {
      stage = "unlocked";
      return { recovery_key: "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U" };
    },
  };
}

async function fillProfile(page, values) {
  for (const [field, value] of Object.entries(values)) {
    await page.getByTestId(`setup-field-${field}`).locator("input").fill(value);
  }
}

async function profileErrors(page) {
  const out = {};
  for (const field of ["full_name", "email", "firm_name", "bar_number"]) {
    const error = page.getByTestId(`setup-field-${field}`).getByTestId("field-error");
    out[field] = (await error.count()) ? await error.textContent() : null;
  }
  return out;
}

const VALID = { full_name: "Ana Ruiz", email: "ana@ruiz.pr", firm_name: "Ruiz & Asociados", bar_number: "12345" };

describe("the set-up wizard", () => {
  const profileCases = [
    { name: "all empty", values: { full_name: "", email: "", firm_name: "", bar_number: "" }, errors: { full_name: "Este campo es obligatorio", email: "Este campo es obligatorio", firm_name: "Este campo es obligatorio", bar_number: "Este campo es obligatorio" } },
    { name: "blanks only count as empty", values: { ...VALID, firm_name: "   " }, errors: { firm_name: "Este campo es obligatorio" } },
    { name: "an e-mail without a domain", values: { ...VALID, email: "ana@" }, errors: { email: "Correo electrónico no válido" } },
    { name: "an e-mail with a blank inside", values: { ...VALID, email: "ana ruiz@x.pr" }, errors: { email: "Correo electrónico no válido" } },
    { name: "201 characters", values: { ...VALID, full_name: "x".repeat(201) }, errors: { full_name: "Demasiado largo" } },
    { name: "200 characters after trimming", values: { ...VALID, bar_number: "  " + "9".repeat(200) + "  " }, errors: {} },
    { name: "an over-long e-mail says too long first", values: { ...VALID, email: "a".repeat(201) }, errors: { email: "Demasiado largo" } },
  ];

  test("shows the first failing rule under each profile field", async () => {
    const { page, context } = await openMock(browser, { script: freshProgram, demo: false });
    await page.getByTestId("setup-language-es").click();
    await page.getByTestId("setup-step-2").waitFor();
    assert.match(await page.getByTestId("step-of").textContent(), /Paso 2 de 4/);
    for (const { name, values, errors } of profileCases) {
      await fillProfile(page, values);
      await page.getByTestId("setup-next").click();
      if (Object.keys(errors).length === 0) {
        await page.getByTestId("setup-step-3").waitFor();
        await page.getByTestId("setup-back").click();
        await page.getByTestId("setup-step-2").waitFor();
        continue;
      }
      const expected = { full_name: null, email: null, firm_name: null, bar_number: null, ...errors };
      assert.deepEqual(await profileErrors(page), expected, name);
      assert.equal(await page.getByTestId("setup-step-2").count(), 1, name);
    }
    await context.close();
  });

  test("checks the password, sends setup and shows the key in eight groups", async () => {
    const { page, context, calls } = await openMock(browser, { script: freshProgram, demo: false });
    await page.getByTestId("setup-language-en").click();
    assert.deepEqual((await calls("set_locale")).map((c) => c.args), [{ locale: "en" }]);
    await fillProfile(page, { ...VALID, full_name: "  Ana Ruiz " });
    await page.getByTestId("setup-next").click();
    await page.getByTestId("setup-step-3").waitFor();
    const pw = page.getByTestId("setup-field-password").locator("input");
    const confirm = page.getByTestId("setup-field-confirmation").locator("input");
    const passwordCases = [
      { password: "123456789", confirmation: "123456789", password_error: "At least 10 characters", confirmation_error: null },
      { password: "correct horse", confirmation: "correct horsE", password_error: null, confirmation_error: "Passwords do not match" },
      { password: "short", confirmation: "other", password_error: "At least 10 characters", confirmation_error: "Passwords do not match" },
    ];
    for (const c of passwordCases) {
      await pw.fill(c.password);
      await confirm.fill(c.confirmation);
      await page.getByTestId("setup-create").click();
      const err = async (id) => {
        const e = page.getByTestId(id).getByTestId("field-error");
        return (await e.count()) ? e.textContent() : null;
      };
      assert.equal(await err("setup-field-password"), c.password_error);
      assert.equal(await err("setup-field-confirmation"), c.confirmation_error);
    }
    assert.equal((await calls("setup")).length, 0);
    await pw.fill("0123456789");
    await confirm.fill("0123456789");
    await page.getByTestId("setup-create").click();
    await page.getByTestId("setup-step-4").waitFor();
    const [setup] = await calls("setup");
    assert.deepEqual(setup.args, { profile: { ...VALID, full_name: "  Ana Ruiz " }, password: "0123456789", locale: "en" });
    const key = await page.getByTestId("recovery-key").textContent();
    assert.equal(key.length, 39);
    assert.match(key, /^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$/);
    assert.match(await page.getByTestId("recovery-card").textContent(), /Quorvel — Recovery key · {3}Ana Ruiz /);
    await context.close();
  });

  test("the finish button stays disabled until the box is checked", async () => {
    const { page, context, calls } = await openMock(browser, { script: freshProgram, demo: false });
    await page.getByTestId("setup-language-es").click();
    await fillProfile(page, VALID);
    await page.getByTestId("setup-next").click();
    await page.getByTestId("setup-field-password").locator("input").fill("0123456789");
    await page.getByTestId("setup-field-confirmation").locator("input").fill("0123456789");
    await page.getByTestId("setup-create").click();
    await page.getByTestId("setup-step-4").waitFor();
    const finish = page.getByTestId("setup-finish");
    const box = page.getByTestId("recovery-confirm");
    assert.equal(await finish.isDisabled(), true);
    await page.getByTestId("recovery-copy").click().catch(() => {});
    assert.equal(await finish.isDisabled(), true);
    await box.check();
    assert.equal(await finish.isDisabled(), false);
    await box.uncheck();
    assert.equal(await finish.isDisabled(), true);
    const before = (await calls("app_status")).length;
    await finish.click({ force: true });
    assert.equal((await calls("app_status")).length, before);
    await box.check();
    await finish.click();
    await page.getByTestId("main-frame").waitFor();
    assert.equal((await calls("app_status")).length, before + 1);
    await context.close();
  });
});

describe("an unconfirmed recovery key", () => {
  /** A locked store whose set-up ended before the key was confirmed. */
  function unconfirmedKey() {
    let stage = "locked";
    let key = "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U";
    return {
      app_status: () => ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" }),
      unlock: () => {
        stage = "unlocked";
        return { migration: { from: 12, to: 12, backup: null } };
      },
      pending_recovery_key: () => key,
      confirm_recovery_key: () => {
        key = null;
        return null;
      },
    };
  }

  test("is shown again after the unlock until it is confirmed", async () => {
    const { page, context, calls, problems } = await openMock(browser, { script: unconfirmedKey, demo: false });
    await page.getByTestId("unlock-password").fill("0123456789");
    await page.getByTestId("unlock-submit").click();
    await page.getByTestId("setup-step-4").waitFor();
    assert.equal(await page.getByTestId("recovery-key").textContent(), "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U");
    assert.match(await page.getByTestId("recovery-card").textContent(), /Clave de recuperación · Ana Ruiz/);
    assert.equal(await page.getByTestId("step-of").count(), 0);
    assert.equal((await calls("cloud_sync_now")).length, 0);
    await page.getByTestId("recovery-confirm").check();
    await page.getByTestId("setup-finish").click();
    await page.getByTestId("main-frame").waitFor();
    assert.equal((await calls("confirm_recovery_key")).length, 1);
    assert.equal((await calls("cloud_sync_now")).length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a failed confirmation shows its error and keeps the key on screen", async () => {
    const { page, context } = await openMock(browser, {
      demo: false,
      script: () => ({
        pending_recovery_key: { value: "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U" },
        confirm_recovery_key: { reject: { code: "database", message: "", detail: null, retry_after: null, values: null } },
      }),
    });
    await page.getByTestId("setup-step-4").waitFor();
    await page.getByTestId("recovery-confirm").check();
    await page.getByTestId("setup-finish").click();
    await page.getByTestId("recovery-confirm-error").waitFor();
    assert.equal(await page.getByTestId("setup-step-4").count(), 1);
    assert.equal(await page.getByTestId("setup-finish").isDisabled(), false);
    await context.close();
  });

  test("the copy button offers copying again after a moment", async () => {
    const { page, context } = await openMock(browser, {
      demo: false,
      clock: true,
      script: () => ({ pending_recovery_key: { value: "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U" } }),
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByTestId("setup-step-4").waitFor();
    const copy = page.getByTestId("recovery-copy");
    await copy.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="recovery-copy"]').textContent.includes("Copiada"));
    await page.clock.runFor(2100);
    await page.waitForFunction(() => document.querySelector('[data-testid="recovery-copy"]').textContent.includes("Copiar"));
    await context.close();
  });
});

describe("the unlock screen", () => {
  test("a wrong password shows the error and empties the field; the right one reaches home", async () => {
    const { page, context, calls } = await openMock(browser, {
      demo: false,
      script: () => {
        let stage = "locked";
        return {
          app_status: () => ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" }),
          unlock: (args) => {
            if (args.password !== "0123456789") throw { code: "invalid_password", message: "", detail: null, retry_after: null, values: null };
            stage = "unlocked";
            return { migration: { from: 9, to: 12, backup: "/d/backups/x" } };
          },
        };
      },
    });
    const field = page.getByTestId("unlock-password");
    assert.equal(await page.getByTestId("unlock-submit").isDisabled(), true);
    await field.fill("nope");
    await page.getByTestId("unlock-submit").click();
    await page.getByTestId("unlock-error").getByText("Contraseña incorrecta.").waitFor();
    assert.equal(await field.inputValue(), "");
    await field.fill("0123456789");
    await field.press("Enter");
    await page.getByTestId("data-updated").getByText("versión 12").waitFor();
    assert.deepEqual((await calls("unlock")).map((c) => c.args.password), ["nope", "0123456789"]);
    await context.close();
  });
});

describe("closing the window", () => {
  test("with an archive open the close-session dialog comes first; a second close while waiting is ignored", async () => {
    const { page, context, calls, emit } = await openMock(browser, {
      script: () => ({
        cloud_sync_before_close: { value: true },
        cloud_backup_state: { value: { busy: { phase: "syncing", done: 0, total: 0 }, auto: true, last_success: null, last_error: null, sync: true, last_sync: null, sync_error: null, unsent: true, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true } },
      }),
    });
    await openFirstArchive(page);
    await emit("close-requested", null);
    await page.getByTestId("close-dialog").waitFor();
    assert.equal((await calls("cloud_sync_before_close")).length, 0);
    assert.equal((await calls("plugin:window|destroy")).length, 0);
    await page.getByTestId("close-option").first().click();
    await page.getByTestId("waiting-notice").waitFor();
    const [closed] = await calls("close_session");
    assert.deepEqual(closed.args.lines, [{ revision_type_id: "consultation" }]);
    assert.equal((await calls("cloud_sync_before_close")).length, 1);

    await emit("close-requested", null);
    await emit("close-requested", null);
    await page.waitForTimeout(0);
    assert.equal((await calls("cloud_sync_before_close")).length, 1);
    assert.equal((await calls("plugin:window|destroy")).length, 0);

    await emit("cloud-backup", { busy: null, auto: true, last_success: "2025-06-02T14:00:00Z", last_error: null, sync: true, last_sync: "2025-06-02T14:00:00Z", sync_error: null, unsent: false, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true });
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "plugin:window|destroy"));
    await context.close();
  });

  test("keep working cancels the close; the archive's own close then stays in the window", async () => {
    const { page, context, calls, emit } = await openMock(browser);
    await openFirstArchive(page);
    await emit("close-requested", null);
    await page.getByTestId("close-keep-working").click();
    assert.equal(await page.getByTestId("close-dialog").count(), 0);
    await page.getByTestId("archive-close").click();
    await page.getByTestId("close-option").nth(1).click();
    await page.getByTestId("home-view").waitFor();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "cloud_sync_now").length === 2);
    assert.equal((await calls("cloud_sync_before_close")).length, 0);
    assert.equal((await calls("plugin:window|destroy")).length, 0);
    await context.close();
  });

  const plain = [
    { name: "nothing to send closes at once", wait: false, status: null, destroyed: true },
    { name: "a failed send offers to close anyway", wait: true, status: { busy: null, auto: true, last_success: null, last_error: null, sync: true, last_sync: null, sync_error: "server_unreachable", unsent: true, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true }, destroyed: false },
    { name: "a finished send closes", wait: true, status: { busy: null, auto: true, last_success: null, last_error: null, sync: true, last_sync: null, sync_error: null, unsent: false, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true }, destroyed: true },
  ];
  for (const { name, wait, status, destroyed } of plain) {
    test(`without an archive: ${name}`, async () => {
      const { page, context, emit } = await openMock(browser, {
        script: ([w, s]) => ({ cloud_sync_before_close: { value: w }, ...(s ? { cloud_backup_state: { value: s } } : {}) }),
        arg: [wait, status],
      });
      await page.getByTestId("home-view").waitFor();
      await emit("close-requested", null);
      if (destroyed) {
        await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "plugin:window|destroy"));
      } else {
        await page.getByTestId("waiting-failed").getByText("No se pudo conectar con Quorvel.", { exact: false }).waitFor();
        await page.getByTestId("waiting-close-anyway").click();
        await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "plugin:window|destroy"));
      }
      await context.close();
    });
  }
});
