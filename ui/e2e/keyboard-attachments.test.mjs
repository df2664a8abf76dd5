// Keyboard only on the attachments tab: the list with its search, filters and row actions, the
// add flow with the name-clash dialog, the image and audio viewers and the notes panel, with a
// focus indicator on each stop, dialogs closed with Escape giving the focus back, and axe clean.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";
import { pngBytes, wavBytes } from "./files.mjs";
import { activate, called, expectClean, focusIs, installProbe, noTrap, openAndEscape, tabThrough, tabTo } from "./keyboard.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const mock = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_MOCK__.invoke(c, a), [cmd, args]);

/** The first archive's attachments tab with `files`, their bytes served from memory. */
async function openTab(files) {
  const opened = await openMock(browser, { query: "&os=windows" });
  const { page, context, calls } = opened;
  await context.route("http://vault.localhost/**", (route) => route.fulfill({ status: 200, headers: { "access-control-allow-origin": "*" }, body: pngBytes(400, 300) }));
  await context.route("http://127.0.0.1:1/**", (route) => route.fulfill({ status: 200, headers: { "access-control-allow-origin": "*", "content-type": "audio/wav" }, body: wavBytes(3) }));
  await openFirstArchive(page);
  const archiveId = (await calls("open_archive")).at(-1).args.id;
  for (const filename of files) await mock(page, "__add_attachment", { archiveId, filename });
  await installProbe(page);
  await tabTo(page, "tab-notes");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.getByTestId("attachment-row").first().waitFor();
  return opened;
}

describe("the keyboard alone", () => {
  test("on the attachments list, the add flow and the clash dialog", async () => {
    const { page, context, calls } = await openTab(["informe.pdf", "foto.png"]);
    await tabThrough(page, ["attachments-add", "attachments-search", "attachments-group-pdf", "attachments-with-notes", "attachments-period", "attachments-sort"]);
    // Search: typed, emptied with Escape.
    await tabTo(page, "attachments-search");
    await page.keyboard.type("foto");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 1);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 2);
    // A kind box toggles with Space.
    await activate(page, "attachments-group-image", { key: "Space" });
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 1);
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 2);

    // Add: a pick with one clashing name opens the clash dialog; Escape closes it and the
    // focus is back on the add button; Enter on "only new" imports.
    await mock(page, "__set_pick", { names: ["informe.pdf", "nuevo.txt"] });
    await tabTo(page, "attachments-add", { back: true });
    await openAndEscape(page, "attachments-add", "clash-dialog");
    assert.equal((await calls("import_pending")).length, 0);
    await mock(page, "__set_pick", { names: ["informe.pdf", "nuevo.txt"] });
    await page.keyboard.press("Enter");
    await page.getByTestId("clash-dialog").waitFor();
    await tabTo(page, "clash-only-new");
    await expectClean(page, "clash dialog");
    await page.keyboard.press("Enter");
    await called(page, "import_pending");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 3);

    // The first row's menu and delete question.
    await tabTo(page, "attachment-move-copy");
    await openAndEscape(page, "attachment-move-copy", "move-copy-menu");
    await tabTo(page, "attachment-delete");
    await openAndEscape(page, "attachment-delete", "attachment-delete-question");
    assert.equal((await calls("delete_attachment")).length, 0);
    await expectClean(page, "attachments list");
    await noTrap(page, "attachments-tab");
    await context.close();
  });

  test("on the image viewer and its notes panel", async () => {
    const { page, context, calls } = await openTab(["foto.png"]);
    await activate(page, "attachment-open");
    await page.getByTestId("attachment-viewer").waitFor();
    await tabThrough(page, ["viewer-back", "viewer-save-copy", "note-general"]);
    await tabTo(page, "note-general");
    // A note on the whole file: the text box takes the focus, Enter on save stores it.
    await page.keyboard.press("Enter");
    await focusIs(page, "pending-body");
    await page.keyboard.type("Foto del lugar");
    await activate(page, "pending-save");
    await page.getByTestId("annotation").waitFor();
    assert.equal((await calls("create_annotation")).at(-1).args.anchor.type, "file");
    // Select, edit and the delete question: each gives the focus back to its button.
    await activate(page, "annotation-select");
    await page.locator('[data-testid="annotation"].border-amber-400').waitFor();
    await activate(page, "annotation-edit");
    await page.keyboard.press("End");
    await page.keyboard.type(", de frente");
    await activate(page, "annotation-save-edit");
    await called(page, "update_annotation");
    await focusIs(page, "annotation-edit", "after the note was saved");
    await activate(page, "annotation-delete");
    await focusIs(page, "annotation-delete-no", "when the delete question shows");
    await page.keyboard.press("Enter");
    await focusIs(page, "annotation-delete", "after the delete question was answered no");
    assert.equal((await calls("delete_annotation")).length, 0);
    await expectClean(page, "image viewer with a note");
    await noTrap(page, "attachment-viewer");
    // Back: the row that opened the viewer has the focus.
    await activate(page, "viewer-back", { back: true });
    await page.getByTestId("attachments-tab").waitFor();
    await focusIs(page, "attachment-open", "back from the viewer");
    await context.close();
  });

  test("on the audio viewer: the player, a time note and its mark", async () => {
    const { page, context, calls } = await openTab(["llamada.wav"]);
    await activate(page, "attachment-open");
    const player = page.getByTestId("media-player");
    await player.waitFor();
    await tabTo(page, "media-player");
    await activate(page, "note-at");
    await focusIs(page, "pending-body");
    await page.keyboard.type("Inicio de la llamada");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.getByTestId("time-mark").waitFor();
    assert.equal((await calls("create_annotation")).at(-1).args.anchor.type, "time");
    await activate(page, "time-mark", { back: true });
    await page.locator('[data-testid="annotation"].border-amber-400').waitFor();
    await expectClean(page, "audio viewer with a time note");
    await context.close();
  });
});
