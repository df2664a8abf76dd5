// The settings' templates (own templates, customising a built-in one, the template editor) and the
// default values, with axe-core over both.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const mock = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_MOCK__.invoke(c, a), [cmd, args]);

async function openSettings({ seed } = {}) {
  const opened = await openMock(browser);
  if (seed) await seed(opened.page);
  await opened.page.getByTestId("nav-settings").click();
  await opened.page.getByTestId("templates-section").waitFor();
  return opened;
}

async function violations(page) {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

/** Every field value of an editor document. */
function fieldValues(node, out = []) {
  if (node.type === "placeholder") out.push(node.attrs?.value ?? "");
  for (const child of node.content ?? []) fieldValues(child, out);
  return out;
}

describe("templates", () => {
  test("customising the Spanish affidavit stores a template based on it without values; it is edited in place and deleted after asking", async () => {
    const { page, context, calls } = await openSettings();
    const section = page.getByTestId("templates-section");
    await section.getByTestId("templates-none").waitFor();
    assert.equal(await section.getByTestId("builtin-row").count(), 6);
    await section.locator('[data-builtin="affidavit-es"]').getByTestId("builtin-customize").click();

    const editor = page.getByTestId("template-editor");
    await editor.waitFor();
    assert.equal(await editor.getByTestId("template-name").inputValue(), "Declaración jurada");
    assert.equal(await editor.getByTestId("template-category").inputValue(), "affidavit");
    assert.equal(await editor.getByTestId("template-language").inputValue(), "es");
    // The panel lists labels with their keys and no entries.
    assert.match(await editor.getByTestId("field-panel").textContent(), /custom\.fact_1/);
    assert.equal(await editor.locator("[data-testid^='field-input-']").count(), 0);
    assert.deepEqual(await violations(page), []);

    // The field menu follows the template's language.
    await editor.getByTestId("template-language").selectOption("en");
    await editor.getByTestId("editor-insert-field").click();
    assert.equal(await page.getByTestId("field-option-client.name").textContent(), "Client's name");
    await page.keyboard.press("Escape");
    await editor.getByTestId("template-language").selectOption("es");
    await editor.getByTestId("editor-insert-field").click();
    assert.equal(await page.getByTestId("field-option-client.name").textContent(), "Nombre del cliente");
    await page.keyboard.press("Escape");

    await editor.getByTestId("template-save").click();
    await section.getByTestId("template-row").waitFor();
    const [saved] = await calls("save_template");
    const { body_json, ...record } = saved.args.input;
    assert.deepEqual(record, {
      id: null,
      name: "Declaración jurada",
      category: "affidavit",
      locale: "es",
      description: "Declaración bajo juramento de hechos por el/la declarante, con espacio para el notario.",
      based_on: "affidavit-es",
    });
    const values = fieldValues(JSON.parse(body_json));
    assert.ok(values.length > 5);
    assert.ok(values.every((v) => v === ""));
    assert.equal(await section.getByTestId("template-row-meta").textContent(), "Declaraciones juradas · ES");

    // Edited: the same id, its origin kept.
    await section.getByTestId("template-edit").click();
    await editor.waitFor();
    assert.match(await editor.textContent(), /Editar plantilla/);
    await editor.getByTestId("template-name").fill("Declaración jurada (Vega)");
    await editor.getByTestId("template-save").click();
    await section.getByTestId("template-row-name").filter({ hasText: "(Vega)" }).waitFor();
    const edited = (await calls("save_template")).at(-1).args.input;
    const id = (await mock(page, "list_templates", {}))[0].id;
    assert.equal(edited.id, id);
    assert.equal(edited.based_on, "affidavit-es");
    assert.equal(await section.getByTestId("template-row").count(), 1);

    // Deleted after the question.
    await section.getByTestId("template-delete").click();
    await page.getByTestId("template-delete-question").waitFor();
    assert.deepEqual(await violations(page), []);
    await page.getByTestId("template-delete-question-yes").click();
    await section.getByTestId("templates-none").waitFor();
    assert.deepEqual((await calls("delete_template")).at(-1).args, { id });
    await context.close();
  });

  test("a new template needs a name; a failed save shows the error and keeps the editor; cancel saves nothing", async () => {
    const { page, context, calls } = await openSettings();
    await page.getByTestId("template-new").click();
    const editor = page.getByTestId("template-editor");
    await editor.waitFor();
    assert.equal(await editor.getByTestId("template-category").inputValue(), "other");
    assert.equal(await editor.getByTestId("template-language").inputValue(), "es");
    assert.ok(await editor.getByTestId("template-save").isDisabled());
    await editor.getByTestId("template-name").fill("   ");
    assert.ok(await editor.getByTestId("template-save").isDisabled());
    await editor.getByTestId("template-name").fill("Carta de bienvenida");
    await editor.getByTestId("editor-sheet").click();
    await page.keyboard.type("Estimado cliente:");
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ save_template: { reject: { code: "validation", message: "name is required", detail: null, retry_after: null, values: null } } }));
    await editor.getByTestId("template-save").click();
    await editor.getByTestId("template-editor-error").waitFor();
    assert.ok(await editor.getByTestId("editor-sheet").textContent().then((t) => t.includes("Estimado cliente")));
    await editor.getByTestId("template-cancel").click();
    await page.getByTestId("templates-none").waitFor();
    assert.equal((await calls("save_template")).length, 1);
    await context.close();
  });
});

describe("default values", () => {
  test("rows in their order with their labels; save, clear and add", async () => {
    const { page, context, calls } = await openSettings({
      seed: (p) => mock(p, "save_field_default", { input: { key: "custom.court", label: "Tribunal", value: "Tribunal de Primera Instancia" } }),
    });
    const box = page.getByTestId("default-values");
    const row = (key) => box.locator(`[data-testid="default-row"][data-key="${key}"]`);
    await row("custom.court").waitFor();
    assert.deepEqual(await box.getByTestId("default-row").evaluateAll((rows) => rows.map((r) => r.dataset.key)), ["custom.city", "lawyer.address", "lawyer.phone", "custom.court"]);
    assert.deepEqual(await box.getByTestId("default-row").locator("label").allTextContents(), ["Ciudad", "Dirección del bufete", "Teléfono del bufete", "Tribunal"]);
    assert.equal(await row("custom.court").getByTestId("default-input").inputValue(), "Tribunal de Primera Instancia");
    assert.equal(await row("custom.court").getByTestId("default-clear").count(), 1);
    assert.equal(await row("custom.city").getByRole("button").count(), 0);

    // Typed: save sends the text as typed; the answer replaces the rows.
    await row("custom.city").getByTestId("default-input").fill("San Juan ");
    await row("custom.city").getByTestId("default-save").click();
    await row("custom.city").getByTestId("default-clear").waitFor();
    assert.deepEqual((await calls("save_field_default")).at(-1).args.input, { key: "custom.city", label: "Ciudad", value: "San Juan " });
    // Only blanks added: no change to save.
    await row("custom.city").getByTestId("default-input").fill("San Juan  ");
    assert.equal(await row("custom.city").getByTestId("default-save").count(), 0);

    // Cleared: an empty value.
    await row("custom.court").getByTestId("default-clear").click();
    await row("custom.court").waitFor({ state: "detached" });
    assert.deepEqual((await calls("save_field_default")).at(-1).args.input, { key: "custom.court", label: "Tribunal", value: "" });

    // Added: the custom keys of the Spanish built-in templates that are not rows yet.
    await box.getByTestId("default-add").click();
    const menu = page.getByTestId("default-add-menu");
    await menu.waitFor();
    const offered = await menu.getByTestId("default-add-option").evaluateAll((o) => o.map((e) => e.dataset.key));
    assert.ok(offered.includes("custom.fee") && offered.includes("custom.court"));
    assert.ok(!offered.includes("custom.city"));
    assert.ok(offered.every((k) => k.startsWith("custom.")));
    assert.deepEqual(await violations(page), []);
    await menu.locator('[data-key="custom.fee"]').click();
    await row("custom.fee").waitFor();
    assert.equal(await row("custom.fee").locator("label").textContent(), "Honorarios");
    assert.equal(await box.getByTestId("default-row").last().getAttribute("data-key"), "custom.fee");
    assert.deepEqual(await violations(page), []);
    await context.close();
  });
});
