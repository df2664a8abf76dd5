// The settings view with the mock shell: its sections in order, the profile, rates, password,
// lock policy, backups, the log check, the update steps and the about box.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";
import { expectClean } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const reject = (code, detail = null) => ({ code, message: "", detail, retry_after: null, values: null });

async function openSettings(options = {}) {
  const opened = await openMock(browser, options);
  await opened.page.getByTestId("nav-settings").click();
  await opened.page.getByTestId("view-settings").waitFor();
  return opened;
}

const waitCall = (page, cmd, count = 1) =>
  page.waitForFunction(([c, n]) => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);

describe("the settings view", () => {
  test("shows its ten sections in order, each with its title", async () => {
    const { page, context } = await openSettings();
    const order = await page.locator("[data-section]").evaluateAll((els) => els.map((e) => e.dataset.section));
    assert.deepEqual(order, ["profile", "rates", "defaults", "templates", "research", "security", "backup", "integrity", "updates", "about"]);
    const titles = await page.locator("[data-section] h2").allTextContents();
    assert.deepEqual(titles.slice(0, 2), ["Perfil", "Tarifas y tipos de trabajo"]);
    assert.equal(titles[5], "Seguridad");
    assert.equal(titles[9], "Acerca de Quorvel");
    await context.close();
  });

  test("saves the case-law token in its section, then shows the usage line and reloads it on the check", async () => {
    const { page, context, calls } = await openSettings();
    const section = page.getByTestId("settings-research");
    assert.equal(await section.getByTestId("usage-line").count(), 0);
    await section.getByTestId("token-input").fill("abc123XYZ");
    await section.getByTestId("token-save").click();
    await section.getByTestId("token-note").waitFor();
    const [saved] = await calls("save_research_token");
    assert.equal(saved.args.token, "abc123XYZ");
    await section.getByTestId("usage-line").waitFor();
    const before = (await calls("research_usage")).length;
    await section.getByTestId("research-check-connection").click();
    await waitCall(page, "research_usage", before + 1);
    await section.getByTestId("token-remove").click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="settings-research"] [data-testid="usage-line"]'));
    await context.close();
  });

  test("saves the profile under the wizard's rules and the top bar follows the firm name", async () => {
    const { page, context, calls } = await openSettings();
    const firm = page.getByTestId("profile-firm_name").locator("input");
    const email = page.getByTestId("profile-email").locator("input");
    await email.fill("no es correo");
    await firm.fill("  ");
    await page.getByTestId("profile-submit").click();
    assert.equal(await page.getByTestId("view-settings").getByTestId("field-error").count(), 2);
    assert.equal((await calls("update_profile")).length, 0);
    await email.fill("ana@ruiz.pr");
    await firm.fill("Ruiz Legal");
    await page.getByTestId("profile-submit").click();
    await page.getByTestId("profile-note").waitFor();
    assert.equal(await page.getByTestId("profile-note").textContent(), "Guardado");
    const [saved] = await calls("update_profile");
    assert.deepEqual(saved.args.profile, { full_name: "Ana Ruiz", email: "ana@ruiz.pr", firm_name: "Ruiz Legal", bar_number: "12345" });
    assert.equal(await page.getByTestId("firm-name").textContent(), "Ruiz Legal");
    await context.close();
  });

  test("saves a rate typed as 150 as 15000 cents and refuses letters", async () => {
    const { page, context, calls } = await openSettings();
    const row = page.getByTestId("rate-row").nth(1);
    await row.getByTestId("rate-amount").fill("abc");
    await row.getByTestId("rate-save").click();
    assert.equal(await row.getByTestId("rate-error").textContent(), "Tarifa no válida");
    assert.equal((await calls("save_revision_type")).length, 0);
    await row.getByTestId("rate-amount").fill("150");
    assert.equal(await row.getByTestId("rate-error").count(), 0);
    await row.getByTestId("rate-save").click();
    await waitCall(page, "list_revision_types", 2);
    const [saved] = await calls("save_revision_type");
    assert.deepEqual(saved.args.input, { id: "drafting", name_es: "Redacción", name_en: "Drafting", pricing: "hourly", rate_cents: 15000, active: true });
    // Saved and reloaded: the row shows two decimals and no save button.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="rate-row"]')[1].querySelector('[data-testid="rate-amount"]').value === "150.00");
    assert.equal(await row.getByTestId("rate-save").count(), 0);
    // A row changed back to its stored values offers no save.
    await row.getByTestId("rate-active").uncheck();
    await row.getByTestId("rate-save").waitFor();
    await row.getByTestId("rate-active").check();
    assert.equal(await row.getByTestId("rate-save").count(), 0);
    await context.close();
  });

  test("three rates typed at once and saved one by one each keep their typed value", async () => {
    // Day one: every stored type at 0.00.
    const zero = () => ({
      list_revision_types: { value: ["consulta", "redaccion", "vista"].map((id, i) => ({ id, name_es: id, name_en: id, pricing: "hourly", rate_cents: 0, sort_order: i + 1, active: true })) },
      save_revision_type: (args) => ({ ...args.input, sort_order: 1 }),
    });
    const { page, context, calls } = await openSettings({ script: zero });
    const rows = page.getByTestId("rate-row");
    await rows.nth(2).waitFor();
    const typed = ["150", "120", "200"];
    for (const [i, rate] of typed.entries()) await rows.nth(i).getByTestId("rate-amount").fill(rate);
    for (const [i] of typed.entries()) {
      await rows.nth(i).getByTestId("rate-save").click();
      await waitCall(page, "save_revision_type", i + 1);
      await page.waitForFunction((n) => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "list_revision_types").length >= n + 2, i);
      // The rows not yet saved still hold what was typed.
      for (const [j, rate] of typed.entries()) {
        if (j > i) assert.equal(Number(await rows.nth(j).getByTestId("rate-amount").inputValue()), Number(rate), `row ${j} after saving row ${i}`);
      }
    }
    assert.deepEqual((await calls("save_revision_type")).map((c) => c.args.input.rate_cents), [15000, 12000, 20000]);
    await context.close();
  });

  test("on a computer without cloud credentials the cloud actions are shown disabled, with the reason once", async () => {
    const noDevice = () => ({
      cloud_backup_state: { value: { busy: null, auto: false, last_success: null, last_error: null, sync: false, last_sync: null, sync_error: null, unsent: false, waiting_for_session: false, skipped_sets: 0, credentials: false, waiting_files: 0 } },
    });
    const { page, context, calls } = await openSettings({ script: noDevice, viewport: { width: 900, height: 600 } });
    const panel = page.getByTestId("cloud-panel");
    await panel.getByTestId("cloud-not-set-up").waitFor();
    assert.equal(await page.getByTestId("cloud-not-set-up").count(), 1);
    for (const id of ["cloud-backup-now", "cloud-auto", "cloud-sync"]) assert.equal(await panel.getByTestId(id).isDisabled(), true, id);
    assert.equal((await calls("cloud_backups")).length, 0);
    assert.equal(await page.getByTestId("backup-light").getAttribute("data-tone"), "none");
    assert.match(await page.getByTestId("backup-light").getAttribute("title"), /Nube no configurada/);
    await expectClean(page);
    await context.close();
  });

  test("adds a work type as an hourly row at 0.00 and saves it with no id", async () => {
    const { page, context, calls } = await openSettings();
    await page.getByTestId("rates-add").click();
    const row = page.getByTestId("rate-row").last();
    assert.equal(await row.getByTestId("rate-amount").inputValue(), "0.00");
    assert.equal(await row.getByTestId("rate-pricing").inputValue(), "hourly");
    assert.equal(await row.getByTestId("rate-active").isChecked(), true);
    await row.getByTestId("rate-name-es").fill("Mediación");
    await row.getByTestId("rate-name-en").fill("Mediation");
    await row.getByTestId("rate-amount").fill("95,50");
    await row.getByTestId("rate-save").click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="rate-row"]').length === 5 && document.querySelector('[data-testid="rate-row"][data-id="custom-1"]'));
    const [saved] = await calls("save_revision_type");
    assert.deepEqual(saved.args.input, { id: null, name_es: "Mediación", name_en: "Mediation", pricing: "hourly", rate_cents: 9550, active: true });
    await context.close();
  });

  test("saves the currency and increment, offering the seven increments", async () => {
    const { page, context, calls } = await openSettings();
    const options = await page.getByTestId("billing-increment").locator("option").allTextContents();
    assert.deepEqual(options, ["1 min", "5 min", "6 min", "10 min", "15 min", "30 min", "60 min"]);
    assert.equal(await page.getByTestId("billing-currency").locator("input").getAttribute("maxlength"), "3");
    await page.getByTestId("billing-currency").locator("input").fill("eur");
    await page.getByTestId("billing-increment").locator("select").selectOption("15");
    await page.getByTestId("billing-save").click();
    await page.getByTestId("billing-note").waitFor();
    const [saved] = await calls("save_billing_settings");
    assert.deepEqual(saved.args.settings, { currency: "eur", increment_minutes: 15 });
    assert.equal(await page.getByTestId("billing-currency").locator("input").inputValue(), "EUR");
    await context.close();
  });

  test("changes the password: the current one is required, the new one follows the rules, the fields empty", async () => {
    const { page, context, calls } = await openSettings();
    const submit = page.getByTestId("password-submit");
    assert.equal(await submit.isDisabled(), true);
    await page.getByTestId("password-current").fill("otra cosa");
    await page.getByTestId("password-new").fill("corta");
    await page.getByTestId("password-confirmation").fill("distinta");
    await submit.click();
    const errors = page.getByTestId("password-change").getByTestId("field-error");
    assert.deepEqual(await errors.allTextContents(), ["Mínimo 10 caracteres", "Las contraseñas no coinciden"]);
    assert.equal((await calls("change_password")).length, 0);
    await page.getByTestId("password-new").fill("una clave bastante larga");
    await page.getByTestId("password-confirmation").fill("una clave bastante larga");
    await submit.click();
    await page.getByTestId("password-note").waitFor();
    assert.equal(await page.getByTestId("password-note").getAttribute("data-tone"), "error");
    assert.match(await page.getByTestId("password-note").textContent(), /Contraseña incorrecta/);
    await page.getByTestId("password-current").fill("correcto caballo");
    await submit.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="password-note"]')?.dataset.tone === "success");
    assert.equal(await page.getByTestId("password-note").textContent(), "Contraseña cambiada.");
    const sent = await calls("change_password");
    assert.deepEqual(sent.at(-1).args, { current: "correcto caballo", newPassword: "una clave bastante larga" });
    for (const id of ["password-current", "password-new", "password-confirmation"]) assert.equal(await page.getByTestId(id).inputValue(), "");
    await context.close();
  });

  test("the lock policy: the stored option hides the password field again, never warns, saving marks the new one", async () => {
    const { page, context, calls } = await openSettings();
    const labels = await page.locator('[data-testid^="lock-option-"]').allTextContents();
    assert.deepEqual(labels, [
      "Siempre al abrir Quorvel (actual)",
      "Tras 5 minutos sin uso",
      "Tras 15 minutos sin uso",
      "Tras 1 hora sin uso",
      "Tras 8 horas sin uso",
      "Nunca (sin contraseña)",
    ]);
    assert.equal(await page.getByTestId("lock-confirm").count(), 0);
    await page.getByTestId("lock-option-after-15").locator("input").check();
    await page.getByTestId("lock-confirm").waitFor();
    assert.equal(await page.getByTestId("lock-save").isDisabled(), true);
    await page.getByTestId("lock-option-always").locator("input").check();
    await page.getByTestId("lock-confirm").waitFor({ state: "detached" });
    await page.getByTestId("lock-option-never").locator("input").check();
    await page.getByTestId("lock-never-warning").waitFor();
    await page.getByTestId("lock-option-after-480").locator("input").check();
    assert.equal(await page.getByTestId("lock-never-warning").count(), 0);
    await page.getByTestId("lock-password").fill("correcto caballo");
    await page.getByTestId("lock-save").click();
    await page.getByTestId("lock-note").waitFor();
    const [sent] = await calls("set_lock_policy");
    assert.deepEqual(sent.args, { policy: { mode: "after", minutes: 480 }, password: "correcto caballo" });
    assert.equal(await page.getByTestId("lock-option-after-480").textContent(), "Tras 8 horas sin uso (actual)");
    assert.equal(await page.getByTestId("lock-confirm").count(), 0);
    await context.close();
  });

  test("reads the stored lock policy from the status when the section opens", async () => {
    const { page, context } = await openSettings({
      script: () => ({ app_status: { value: { stage: "unlocked", locale: "en", lock: { mode: "after", minutes: 60 }, app_version: "1.1.2", schema_version: null, latest_schema_version: 12, data_dir: "/d" } } }),
    });
    assert.equal(await page.getByTestId("lock-option-after-60").textContent(), "After 1 hour unused (current)");
    assert.equal(await page.getByTestId("lock-option-after-60").locator("input").isChecked(), true);
    // The schema version falls back to the latest one when the status has none.
    assert.equal(await page.getByTestId("about-schema").textContent(), "Data version: 12");
    await context.close();
  });

  test("a cancelled backup dialog shows nothing; a written backup shows its path", async () => {
    const { page, context, calls } = await openSettings({ script: () => ({ create_backup: { value: null } }) });
    await page.getByTestId("backup-create").click();
    await waitCall(page, "create_backup");
    await page.waitForFunction(() => !document.querySelector('[data-testid="backup-create"]').disabled);
    assert.equal(await page.getByTestId("backup-note").count(), 0);
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ create_backup: { value: { path: "/Volumes/USB/quorvel.quorvel", summary: { created_at: "2025-06-02T14:00:00Z", app_version: "1.1.2", schema_version: 12, firm_name: "Ruiz & Asociados", attachments: 214, total_size: 734003200 } } } }));
    await page.getByTestId("backup-create").click();
    await page.getByTestId("backup-note").waitFor();
    assert.equal(await page.getByTestId("backup-note").textContent(), "Copia guardada en /Volumes/USB/quorvel.quorvel");
    assert.equal((await calls("create_backup")).length, 2);
    await context.close();
  });

  test("the restore button opens the restore dialog in its has-data form", async () => {
    const { page, context } = await openSettings();
    await page.getByTestId("backup-restore").click();
    await page.getByTestId("restore-dialog").waitFor();
    await page.getByTestId("restore-choose-file").click();
    await page.getByTestId("restore-summary").waitFor();
    assert.match(await page.getByTestId("restore-dialog").textContent(), /Los datos actuales de este equipo no se borran/);
    await context.close();
  });

  test("the backup section shows the cloud status and its failure", async () => {
    const { page, context } = await openSettings({
      script: () => ({
        cloud_backup_state: { value: { busy: null, auto: true, last_success: null, last_error: "cloud_quota", sync: true, last_sync: null, sync_error: "server_unreachable", unsent: true, waiting_for_session: false, skipped_sets: 0, waiting_files: 0, credentials: true } },
      }),
    });
    await page.getByTestId("cloud-last-failed").waitFor();
    const text = await page.getByTestId("cloud-state").textContent();
    assert.match(text, /Aún no se ha sincronizado\./);
    assert.match(text, /Hay cambios de esta computadora que aún no se han enviado\./);
    // The stored codes as their sentences; a stored code carries no figures.
    assert.match(text, /La última sincronización falló: No se pudo conectar con Quorvel\./);
    assert.match(text, /La última copia en la nube falló: Su espacio en la nube está lleno\. Elimine/);
    assert.equal(await page.getByTestId("backup-badge").getAttribute("data-tone"), "bad");
    await context.close();
  });

  test("at 900 × 600 the cloud status says what waits for the open session and what was skipped", async () => {
    const { page, context } = await openSettings({
      viewport: { width: 900, height: 600 },
      script: () => ({
        cloud_backup_state: {
          value: { busy: null, auto: true, last_success: "2026-12-18T10:00:00Z", last_error: null, sync: true, last_sync: "2026-12-18T11:00:00Z", sync_error: null, unsent: true, waiting_for_session: true, skipped_sets: 2, waiting_files: 0, credentials: true },
        },
      }),
    });
    const state = page.getByTestId("cloud-state");
    await page.getByTestId("cloud-skipped-sets").waitFor();
    assert.equal(await page.getByTestId("cloud-waiting-session").textContent(), "Los cambios esperan a que termine la sesión de trabajo abierta en esta computadora.");
    assert.equal(await page.getByTestId("cloud-skipped-sets").textContent(), "2 conjuntos de cambios de otra clave de datos no se pudieron leer y se omitieron.");
    await state.scrollIntoViewIfNeeded();
    // The lines wrap inside the panel: nothing runs past its right edge.
    const overflow = await state.evaluate((el) => [...el.children].some((c) => c.scrollWidth > el.clientWidth + 1) || el.scrollWidth > el.clientWidth + 1);
    assert.equal(overflow, false);
    await expectClean(page, "cloud status with the session and skipped lines");
    await context.close();
  });

  test("the log check reports the entries or the first altered one", async () => {
    const { page, context } = await openSettings();
    await page.getByTestId("integrity-verify").click();
    await page.getByTestId("integrity-note").waitFor();
    assert.equal(await page.getByTestId("integrity-note").textContent(), "Registro íntegro: 1284 entradas verificadas.");
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ verify_log: { value: { ok: false, entries: 40, first_invalid_seq: 17 } } }));
    await page.getByTestId("integrity-verify").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="integrity-note"]')?.dataset.tone === "error");
    assert.equal(await page.getByTestId("integrity-note").textContent(), "¡Atención! El registro fue alterado a partir de la entrada 17.");
    await context.close();
  });

  test("about: the version, the data version, the data folder and the court list's licence", async () => {
    const { page, context } = await openSettings();
    assert.equal(await page.getByTestId("about-version").textContent(), "Versión 1.1.2");
    assert.equal(await page.getByTestId("about-schema").textContent(), "Versión de los datos: 12");
    assert.equal(await page.getByTestId("about-data-dir").textContent(), "Carpeta de datos: /mock/Quorvel");
    await page.getByTestId("about-notices").locator("summary").click();
    const notices = await page.getByTestId("about-notices").locator("pre").textContent();
    assert.match(notices, /courts-db by Free Law Project/);
    assert.match(notices, /BSD 2-Clause License/);
    assert.match(notices, /Copyright \(c\) 2020, Free Law Project/);
    await context.close();
  });
});

describe("updates", () => {
  const update = () => ({ "plugin:updater|check": { value: { version: "1.2.0", rid: 42, currentVersion: "1.1.2" } } });
  const steps = (calls) => calls.filter((c) => ["backup_now", "plugin:updater|download_and_install", "plugin:process|restart"].includes(c.cmd));

  test("none found says the program is up to date; a failed check says so", async () => {
    const { page, context } = await openSettings();
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-none").waitFor();
    assert.equal(await page.getByTestId("update-none").textContent(), "Tiene la versión más reciente.");
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ "plugin:updater|check": { reject: "network down" } }));
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-check-failed").waitFor();
    assert.equal(await page.getByTestId("update-check-failed").textContent(), "No se pudo comprobar si hay actualizaciones.");
    await context.close();
  });

  test("installs in order: a backup, the download and install, the restart", async () => {
    const { page, context, calls } = await openSettings({ script: update });
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-found").waitFor();
    assert.match(await page.getByTestId("update-found").textContent(), /Hay una versión nueva de Quorvel: 1\.2\.0/);
    assert.match(await page.getByTestId("update-found").textContent(), /Se hará una copia de seguridad antes de actualizar\./);
    await page.getByTestId("update-install").click();
    await waitCall(page, "plugin:process|restart");
    const done = steps(await calls());
    assert.deepEqual(done.map((c) => c.cmd), ["backup_now", "plugin:updater|download_and_install", "plugin:process|restart"]);
    assert.equal(done[1].args.rid, 42);
    await context.close();
  });

  test("a failed step shows its error, stops the steps after it and gives the button back", async () => {
    const { page, context, calls } = await openSettings({
      script: (r) => ({ "plugin:updater|check": { value: { version: "1.2.0", rid: 7 } }, backup_now: { reject: r } }),
      arg: reject("io", "disk full"),
    });
    await page.getByTestId("update-check").click();
    await page.getByTestId("update-install").click();
    await page.getByTestId("update-failed").waitFor();
    assert.match(await page.getByTestId("update-failed").textContent(), /disk full/);
    assert.deepEqual(steps(await calls()).map((c) => c.cmd), ["backup_now"]);
    assert.equal(await page.getByTestId("update-install").isDisabled(), false);
    assert.equal(await page.getByTestId("update-install").textContent(), "Instalar y reiniciar");
    await context.close();
  });

  test("the home view's banner offers the update, hides on later, and installs with the same steps", async () => {
    const { page, context, calls } = await openMock(browser, { script: update });
    await page.getByTestId("update-banner").waitFor();
    assert.match(await page.getByTestId("update-banner").textContent(), /1\.2\.0/);
    await page.getByTestId("update-later").click();
    await page.getByTestId("update-banner").waitFor({ state: "detached" });
    await page.getByTestId("nav-settings").click();
    await page.getByTestId("nav-home").click();
    await page.getByTestId("update-banner").waitFor();
    await page.getByTestId("update-install").click();
    await waitCall(page, "plugin:process|restart");
    assert.deepEqual(steps(await calls()).map((c) => c.cmd), ["backup_now", "plugin:updater|download_and_install", "plugin:process|restart"]);
    await context.close();
  });

  test("a failed check on the home view shows nothing", async () => {
    const { page, context, calls } = await openMock(browser, { script: () => ({ "plugin:updater|check": { reject: "offline" } }) });
    await page.getByTestId("archive-list").waitFor();
    await waitCall(page, "plugin:updater|check");
    assert.equal(await page.getByTestId("update-banner").count(), 0);
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal((await calls("plugin:updater|check")).length, 1);
    await context.close();
  });
});
