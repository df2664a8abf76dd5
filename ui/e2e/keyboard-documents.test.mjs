// Keyboard only on the notes and documents tabs, the document page with its editor, toolbar,
// field panel and custom-field dialog, and the template settings with the template editor:
// every control reached with Tab and Shift+Tab and used with Enter or Space, dialogs and menus
// opened with Enter and closed with Escape, with a focus indicator on each stop and axe clean.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";
import { activate, called, expectClean, focusIs, installProbe, noTrap, openAndEscape, tabThrough, tabTo } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe("the keyboard alone", () => {
  test("on the notes tab: write, add, edit and the delete question", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await installProbe(page);
    await tabTo(page, "note-new");
    await page.keyboard.type("Llamada al cliente.");
    await activate(page, "note-add");
    await page.getByTestId("note-card").first().waitFor();
    assert.equal((await calls("create_note")).length, 1);
    // Ctrl+Enter adds from the text box.
    await tabTo(page, "note-new", { back: true });
    await page.keyboard.type("Segunda nota.");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=note-card]").length === 2);
    await tabThrough(page, ["note-versions-toggle", "note-edit", "note-delete"]);
    await activate(page, "note-edit");
    await focusIs(page, "note-edit-box");
    await page.keyboard.type(" Revisada.");
    await page.keyboard.press("Control+Enter");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "update_note"));
    await focusIs(page, "note-edit", "after the edit was saved");
    await tabTo(page, "note-delete");
    await openAndEscape(page, "note-delete", "note-delete-question");
    assert.equal((await calls("delete_note")).length, 0);
    await expectClean(page, "notes tab");
    await noTrap(page, "notes-tab");
    await context.close();
  });

  test("on the documents tab, the new-document dialog, the document page and its editor", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await installProbe(page);
    await tabTo(page, "tab-notes");
    await page.keyboard.press("ArrowRight");
    await page.getByTestId("documents-tab").waitFor();
    await tabThrough(page, ["documents-search", "documents-sort", "documents-new"]);
    await tabTo(page, "documents-new");
    await openAndEscape(page, "documents-new", "new-document-dialog");
    await page.keyboard.press("Enter");
    await page.getByTestId("new-document-dialog").waitFor();
    await activate(page, '[data-choice="blank"]');
    await page.getByTestId("document-page").waitFor();

    // The sheet takes text; the toolbar's buttons work with Space and Enter.
    await tabTo(page, "editor-sheet");
    await page.keyboard.type("Primer párrafo. ");
    await activate(page, '[data-testid="editor-toolbar"] button[aria-label="Negrita"]', { back: true, key: "Space" });
    assert.equal(await page.locator('[data-testid="editor-toolbar"] button[aria-label="Negrita"]').getAttribute("aria-pressed"), "true");
    await activate(page, '[data-testid="editor-toolbar"] button[aria-label="Centrar"]');
    assert.equal(await page.locator('[data-testid="editor-toolbar"] button[aria-label="Centrar"]').getAttribute("aria-pressed"), "true");

    // The field menu: Enter opens it, Escape gives the focus back, arrows and Enter insert a field.
    await tabTo(page, "editor-insert-field");
    await openAndEscape(page, "editor-insert-field", '[role="menu"]');
    await page.keyboard.press("Enter");
    await page.getByTestId("field-option-client.name").waitFor();
    // The first item has the menu's focus.
    await page.keyboard.press("Enter");
    await page.getByTestId("field-entry").waitFor();
    await focusIs(page, "editor-sheet", "after a field was inserted");

    // The custom-field dialog from the menu: Escape gives the focus back to the menu's button,
    // Enter in its field inserts the field and the sheet has the focus again.
    await activate(page, "editor-insert-field", { back: true });
    await page.getByTestId("field-option-custom").waitFor();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.getByTestId("custom-field-dialog").waitFor();
    await focusIs(page, "custom-field-name");
    await page.keyboard.press("Escape");
    await page.getByTestId("custom-field-dialog").waitFor({ state: "detached" });
    await focusIs(page, "editor-insert-field", "after the custom-field dialog closed");
    await page.keyboard.press("Enter");
    await page.getByTestId("field-option-custom").waitFor();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.getByTestId("custom-field-name").waitFor();
    await page.keyboard.type("Número de finca");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=field-entry]").length === 2);
    await focusIs(page, "editor-sheet", "after the custom field was inserted");

    // The field panel's entries fill the fields.
    await tabTo(page, "field-input-lawyer.full_name");
    await page.keyboard.type("Ana Ruiz");
    await tabTo(page, "field-input-custom.numero_de_finca");
    await page.keyboard.type("1234");
    await page.keyboard.press("Control+s");
    await called(page, "update_document");
    await expectClean(page, "document page");

    // The versions dialog opens with Enter and gives the focus back on Escape.
    await tabTo(page, "document-versions-open", { back: true });
    await openAndEscape(page, "document-versions-open", "document-version");
    await tabTo(page, "document-save-as-template");
    await openAndEscape(page, "document-save-as-template", "save-as-template");
    await noTrap(page, "document-page");

    // Back to the list: the row's menu and the open button.
    await activate(page, "document-back", { back: true });
    await page.getByTestId("document-row").waitFor();
    await tabTo(page, "document-move-copy");
    await openAndEscape(page, "document-move-copy", "move-copy-menu");
    await page.keyboard.press("Enter");
    await page.getByTestId("move-copy-menu").waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "move_document" || c.cmd === "copy_document"));
    await activate(page, "document-open", { back: true });
    await page.getByTestId("document-page").waitFor();
    assert.ok((await calls("get_document")).length >= 1);
    await context.close();
  });

  test("on the template settings and the template editor", async () => {
    const { page, context, calls } = await openMock(browser);
    await page.getByTestId("archive-list").waitFor();
    await installProbe(page);
    await activate(page, "nav-settings");
    await page.getByTestId("templates-section").waitFor();
    await activate(page, "template-new");
    await page.getByTestId("template-editor").waitFor();
    await focusIs(page, "template-name", "when the template editor opened");
    await tabThrough(page, ["template-category", "template-category", "template-language", "template-description", "editor-insert-field", "template-cancel"]);
    await activate(page, "template-cancel", { back: true });
    await page.getByTestId("template-editor").waitFor({ state: "detached" });
    await focusIs(page, "template-new", "after the template editor closed");

    await activate(page, '[data-builtin="affidavit-es"] [data-testid="builtin-customize"]');
    await page.getByTestId("template-editor").waitFor();
    await tabTo(page, "editor-sheet");
    await page.keyboard.type("Añadido. ");
    await activate(page, "template-save", { back: true });
    await page.getByTestId("template-row").waitFor();
    assert.equal((await calls("save_template")).length, 1);
    await tabThrough(page, ["template-edit", "template-delete"]);
    await tabTo(page, "template-delete");
    await openAndEscape(page, "template-delete", "template-delete-question");
    await activate(page, "template-edit", { back: true });
    await page.getByTestId("template-editor").waitFor();
    await expectClean(page, "template editor");
    await noTrap(page, "template-editor");
    await context.close();
  });
});
