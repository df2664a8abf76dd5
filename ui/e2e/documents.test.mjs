// The notes tab, the documents list's search and the document page's saving.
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

/** Opens the first archive's documents, starts a blank document and puts the caret in its sheet. */
async function newBlankDocument(page) {
  await openFirstArchive(page);
  await page.getByTestId("tab-documents").click();
  await page.getByTestId("documents-new").click();
  await page.locator('[data-choice="blank"]').click();
  await page.getByTestId("editor-sheet").click();
}

const waitCalls = (page, cmd, n) =>
  page.waitForFunction(([c, k]) => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

describe("notes", () => {
  test("a note is written with Ctrl+Enter, revised, and shows its two versions", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    const box = page.getByTestId("note-new");
    assert.equal(await page.getByTestId("note-add").isDisabled(), true);
    await box.fill("Llamó la clienta.\nPide cita el lunes.");
    await box.press("Control+Enter");
    await page.getByTestId("note-card").waitFor();
    assert.equal(await box.inputValue(), "");
    assert.deepEqual((await calls("create_note"))[0].args.body, "Llamó la clienta.\nPide cita el lunes.");
    await page.getByTestId("note-edit").click();
    await page.getByTestId("note-edit-box").fill("Llamó la clienta: cita el martes.");
    await page.getByTestId("note-save").click();
    await page.getByTestId("note-body").getByText("Llamó la clienta: cita el martes.").waitFor();
    await page.getByTestId("note-date").getByText(/Modificada/).waitFor();
    await page.getByTestId("note-versions-toggle").click();
    const versions = page.getByTestId("note-version");
    await versions.nth(1).waitFor();
    assert.match(await versions.nth(0).textContent(), /1.*Pide cita el lunes/s);
    assert.match(await versions.nth(1).textContent(), /2.*cita el martes/s);
    await page.getByTestId("note-delete").click();
    await page.getByTestId("note-delete-question-yes").click();
    await page.getByTestId("note-card").waitFor({ state: "detached" });
    await context.close();
  });
});

describe("documents", () => {
  const rows = () => ({
    list_documents: {
      value: [
        { id: "d1", case_id: null, title: "Petición de custodia", template_ref: null, created_at: "2025-06-01T10:00:00Z", updated_at: "2025-06-01T10:00:00Z", revision_count: 1, missing_fields: ["Ciudad"] },
        { id: "d2", case_id: null, title: "Contrato de servicios", template_ref: null, created_at: "2025-05-20T10:00:00Z", updated_at: "2025-05-20T10:00:00Z", revision_count: 2, missing_fields: [] },
        { id: "d3", case_id: null, title: "Carta al banco", template_ref: null, created_at: "2025-05-10T10:00:00Z", updated_at: "2025-05-10T10:00:00Z", revision_count: 1, missing_fields: [] },
      ],
    },
    // "pen" answers late with the letter; "pensión" at once with the contract.
    search_documents: (args) =>
      args.query === "pen" ? new Promise((done) => setTimeout(() => done(["d3"]), 400)) : args.query === "pensión" ? ["d2"] : [],
  });

  test("the local search folds accents, and a back-end answer that comes after a newer request is dropped", async () => {
    const { page, context, calls } = await openMock(browser, { script: rows });
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("document-row").nth(2).waitFor();
    const search = page.getByTestId("documents-search");
    await search.fill("peticion");
    assert.deepEqual(await page.getByTestId("document-title").allTextContents(), ["Petición de custodia"]);
    await waitCalls(page, "search_documents", 1);
    await search.fill("pen");
    await waitCalls(page, "search_documents", 2);
    await search.fill("pensión");
    await page.getByTestId("document-title").getByText("Contrato de servicios").waitFor();
    // The late answer for "pen" arrives and is dropped.
    await page.waitForTimeout(600);
    assert.deepEqual(await page.getByTestId("document-title").allTextContents(), ["Contrato de servicios"]);
    assert.deepEqual((await calls("search_documents")).map((c) => c.args.query), ["peticion", "pen", "pensión"]);
    await page.getByTestId("documents-show-all").click();
    assert.equal(await page.getByTestId("document-row").count(), 3);
    await search.fill("pen");
    await search.press("Escape");
    assert.equal(await search.inputValue(), "");
    await context.close();
  });

  test("leaving a changed document saves it first; a failed save keeps the page and its changes", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    await page.locator('[data-choice="blank"]').click();
    const sheet = page.getByTestId("editor-sheet");
    await sheet.waitFor();
    assert.match(await page.getByTestId("document-save").textContent(), /Guardado|Saved/);
    await sheet.click();
    await page.keyboard.type("Primera línea.");
    assert.match(await page.getByTestId("document-save").textContent(), /^Guardar$|^Save$/);
    await page.getByTestId("document-back").click();
    await page.getByTestId("documents-tab").waitFor();
    const [saved] = await calls("update_document");
    assert.match(saved.args.bodyJson, /Primera línea\./);
    await page.getByTestId("document-open").click();
    await page.getByTestId("editor-sheet").getByText("Primera línea.").waitFor();
    // Ctrl+S saves.
    await page.getByTestId("editor-sheet").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" Segunda.");
    await page.keyboard.press("Control+s");
    await waitCalls(page, "update_document", 2);
    await page.getByTestId("document-note").getByText(/Documento guardado|Document saved/).waitFor();
    // A failed save keeps the page.
    await page.evaluate(() =>
      window.__QUORVEL_MOCK__.script({ update_document: { reject: { code: "io", message: "disk full", detail: null, retry_after: null, values: null } } }),
    );
    await page.getByTestId("document-title-input").fill("Otro título");
    await page.getByTestId("document-back").click();
    await waitCalls(page, "update_document", 3);
    await page.getByTestId("document-note").and(page.locator('[data-tone="error"]')).waitFor();
    assert.equal(await page.getByTestId("document-page").count(), 1);
    assert.equal(await page.getByTestId("document-title-input").inputValue(), "Otro título");
    await context.close();
  });

  // Every way out of an open document; `done` tells that the way was taken.
  const routes = [
    ["another tab", (page) => page.getByTestId("tab-notes").click(), (page) => page.getByTestId("notes-tab").waitFor()],
    ["a case chip", (page) => page.getByTestId("case-chip-general").click(), (page) => page.waitForSelector('[data-testid="case-chip-general"][aria-pressed="true"]')],
    [
      "a file dropped on the window",
      (page) => page.evaluate(() => window.__QUORVEL_MOCK__.invoke("__drop", { names: ["foto.jpg"] }).then((f) => window.__QUORVEL_MOCK__.emit("files-dropped", f))),
      (page) => page.getByTestId("attachments-tab").waitFor(),
    ],
  ];
  for (const [route, leave, done] of routes) {
    test(`leaving a document by ${route} saves it first; when the save fails the document stays with the error`, async () => {
      const { page, context, calls } = await openMock(browser);
      await newBlankDocument(page);
      await page.keyboard.type("Texto que no se pierde.");
      await leave(page);
      await done(page);
      assert.match((await calls("update_document")).at(-1).args.bodyJson, /Texto que no se pierde\./);

      // Back to the document, typed into again, and a save that fails.
      await page.getByTestId("case-chip-all").click();
      await page.getByTestId("tab-documents").click();
      if (!(await page.getByTestId("document-page").isVisible())) await page.getByTestId("document-open").click();
      await page.getByTestId("editor-sheet").getByText("Texto que no se pierde.").waitFor();
      await page.getByTestId("editor-sheet").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" Y más.");
      await page.evaluate(() =>
        window.__QUORVEL_MOCK__.script({ update_document: { reject: { code: "io", message: "disk full", detail: null, retry_after: null, values: null } } }),
      );
      const before = (await calls("update_document")).length;
      await leave(page);
      await waitCalls(page, "update_document", before + 1);
      await page.getByTestId("document-note").and(page.locator('[data-tone="error"]')).waitFor();
      assert.equal(await page.getByTestId("tab-documents").getAttribute("aria-selected"), "true");
      assert.equal(await page.getByTestId("case-chip-all").getAttribute("aria-pressed"), "true");
      await page.getByTestId("editor-sheet").getByText("Texto que no se pierde. Y más.").waitFor();
      await context.close();
    });
  }

  test("a note typed and not added stays while the archive is open", async () => {
    const { page, context } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("note-new").fill("Pedir copia de la escritura");
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-tab").waitFor();
    await page.getByTestId("tab-notes").click();
    assert.equal(await page.getByTestId("note-new").inputValue(), "Pedir copia de la escritura");
    await context.close();
  });

  test("exporting with empty fields asks first, and exports when the user goes on", async () => {
    const { page, context, calls } = await openMock(browser);
    await newBlankDocument(page);
    await page.getByTestId("editor-insert-field").click();
    if (!(await page.getByTestId("field-option-custom").isVisible())) await page.getByTestId("editor-insert-field").click();
    await page.getByTestId("field-option-custom").click();
    await page.getByTestId("custom-field-name").fill("Ciudad");
    await page.getByTestId("custom-field-insert").click();
    await page.getByTestId("custom-field-dialog").waitFor({ state: "detached" });
    await page.getByTestId("document-export-pdf").click();
    const question = page.getByTestId("document-export-unfilled");
    await question.waitFor();
    assert.match(await question.textContent(), /Queda 1 campo sin llenar/);
    await page.getByTestId("document-export-unfilled-no").click();
    await question.waitFor({ state: "detached" });
    assert.equal((await calls("export_document")).length, 0);
    await page.getByTestId("document-export-docx").click();
    await page.getByTestId("document-export-unfilled-yes").click();
    await waitCalls(page, "export_document", 1);
    assert.equal((await calls("export_document"))[0].args.format, "docx");
    await context.close();
  });

  test("at 900 × 600 the archive header is compact and the toolbar with Save stays in view while the text scrolls", async () => {
    const { page, context } = await openMock(browser, { viewport: { width: 900, height: 600 } });
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    const header = await page.getByTestId("archive-view").locator("> div").first().boundingBox();
    assert.ok(header.height <= 190, `the header takes ${header.height} px`);
    await page.getByTestId("documents-new").click();
    await page.locator('[data-choice="blank"]').click();
    await page.getByTestId("editor-sheet").click();
    for (let i = 0; i < 40; i++) await page.keyboard.press("Enter");
    await page.keyboard.type("Al final.");
    const toolbar = await page.getByTestId("editor-toolbar").boundingBox();
    assert.ok(toolbar.y + toolbar.height < 600, `the toolbar starts at ${toolbar.y} px`);
    await page.locator("main").evaluate((m) => (m.scrollTop = m.scrollHeight));
    assert.ok((await page.locator("main").evaluate((m) => m.scrollTop)) > 200);
    const save = await page.getByTestId("document-save").boundingBox();
    assert.ok(save.y >= 0 && save.y + save.height <= 600, `Save is at ${save.y} px`);
    assert.equal(await page.getByTestId("document-save").isEnabled(), true);
    await context.close();
  });

  test("the templates' icons keep their shape in the new-document dialog", async () => {
    const { page, context } = await openMock(browser, { viewport: { width: 900, height: 600 } });
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    const icons = await page.getByTestId("new-document-choice").evaluateAll((bs) => bs.map((b) => b.querySelector("svg").getBoundingClientRect()).map((r) => [r.width, r.height]));
    assert.ok(icons.length > 3);
    for (const [w, h] of icons) assert.ok(w === 20 && h === 20, `${w} × ${h}`);
    await context.close();
  });

  test("a blank title is refused for Back, Ctrl+S and a window close, and the page keeps the body's changes", async () => {
    const { page, context, calls, emit } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    await page.locator('[data-choice="blank"]').click();
    const sheet = page.getByTestId("editor-sheet");
    await sheet.click();
    await page.keyboard.type("Cláusula nueva.");
    await page.getByTestId("document-title-input").fill("  ");
    const refused = page.getByTestId("document-note").and(page.locator('[data-tone="error"]'));
    const steps = [
      ["Back", () => page.getByTestId("document-back").click()],
      ["Ctrl+S", () => page.keyboard.press("Control+s")],
      ["window close", () => emit("close-requested", null)],
    ];
    for (const [name, step] of steps) {
      await step();
      await refused.getByText("Revise los datos introducidos.").waitFor();
      assert.equal(await page.getByTestId("document-page").count(), 1, name);
      assert.equal(await page.getByTestId("close-dialog").count(), 0, name);
      await sheet.getByText("Cláusula nueva.").waitFor();
      await page.getByTestId("document-note").getByRole("button").click();
      await page.getByTestId("document-note").waitFor({ state: "detached" });
    }
    assert.equal((await calls("update_document")).length, 0);
    assert.equal((await calls("plugin:window|destroy")).length, 0);
    // With a title again the close goes on: the save runs and the close-session dialog follows.
    await page.getByTestId("document-title-input").fill("Contrato");
    await emit("close-requested", null);
    await page.getByTestId("close-dialog").waitFor();
    const [saved] = await calls("update_document");
    assert.equal(saved.args.title, "Contrato");
    assert.match(saved.args.bodyJson, /Cláusula nueva\./);
    await context.close();
  });

  test("the move or copy menu opens below or above its button by the room there, and a scroll outside it or a resize closes it", async () => {
    const many = () => {
      const c = (i) => ({
        id: "c" + i, archive_id: "a", number: i, title: "Asunto " + i, reference: null, description: null, status: "open", opened_on: "2025-05-01", closed_on: null,
        note_count: 0, document_count: 0, created_at: "2025-05-01T10:00:00Z", updated_at: "2025-05-01T10:00:00Z",
      });
      const d = (i) => ({ id: "d" + i, case_id: null, title: "Escrito " + i, template_ref: null, created_at: "2025-06-01T10:00:00Z", updated_at: "2025-06-01T10:00:00Z", revision_count: 1, missing_fields: [] });
      return { list_cases: { value: Array.from({ length: 12 }, (_, i) => c(i + 1)) }, list_documents: { value: Array.from({ length: 30 }, (_, i) => d(i + 1)) } };
    };
    const { page, context } = await openMock(browser, { script: many, viewport: { width: 900, height: 800 } });
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("document-row").nth(29).waitFor();
    const menu = page.getByTestId("move-copy-menu");
    const buttons = page.getByTestId("document-move-copy");
    const box = (l) => l.evaluate((e) => JSON.parse(JSON.stringify(e.getBoundingClientRect())));

    // The first row's button has room below: the menu's right edge meets the button's, 4 pixels under it.
    await buttons.first().click();
    await menu.waitFor();
    let [b, m] = [await box(buttons.first()), await box(menu)];
    assert.equal(m.width, 256);
    assert.ok(Math.abs(m.right - b.right) < 1 && Math.abs(m.top - (b.bottom + 4)) < 1, JSON.stringify({ b, m }));
    assert.ok(m.bottom <= 800 - 8 + 1, "kept 8 pixels inside the window");
    // Its own scrolling keeps it open; a scroll of the list closes it.
    await page.mouse.move(m.left + 100, m.top + 100);
    await page.mouse.wheel(0, 200);
    await page.waitForTimeout(200);
    assert.equal(await menu.count(), 1);
    await page.mouse.move(100, 300);
    await page.mouse.wheel(0, 300);
    await menu.waitFor({ state: "detached" });

    // A button in the lowest part of the window opens the menu above it.
    const low = await buttons.evaluateAll((all) => all.findIndex((e) => e.getBoundingClientRect().top > 680 && e.getBoundingClientRect().bottom < 790));
    assert.ok(low >= 0);
    await buttons.nth(low).click();
    await menu.waitFor();
    [b, m] = [await box(buttons.nth(low)), await box(menu)];
    assert.ok(Math.abs(m.bottom - (b.top - 4)) < 1, JSON.stringify({ b, m }));
    assert.ok(m.top >= 8 - 1, "kept 8 pixels inside the window");

    await page.setViewportSize({ width: 880, height: 800 });
    await menu.waitFor({ state: "detached" });
    await context.close();
  });

  test("in the smallest window the field panel stands beside the sheet, on the document page and in the template editor", async () => {
    const { page, context } = await openMock(browser, { viewport: { width: 900, height: 600 } });
    const beside = async (where) => {
      const [sheet, panel] = [await page.getByTestId("editor-sheet").boundingBox(), await page.getByTestId("field-panel").boundingBox()];
      assert.ok(panel.x >= sheet.x + sheet.width && panel.x + panel.width <= 900 && panel.y < 600, `${where}: ${JSON.stringify({ sheet, panel })}`);
    };
    await openFirstArchive(page);
    await page.getByTestId("tab-documents").click();
    await page.getByTestId("documents-new").click();
    await page.locator("[data-choice]").nth(2).click();
    await page.getByTestId("field-entry").first().waitFor();
    await beside("document page");
    await page.getByTestId("document-back").click();
    await page.getByTestId("archive-close").click();
    await page.getByTestId("close-option").nth(1).click();
    await page.getByTestId("nav-settings").click();
    await page.getByTestId("template-new").click();
    await page.getByTestId("template-editor").scrollIntoViewIfNeeded();
    await beside("template editor");
    await context.close();
  });

  test("a field typed into the panel fills every field with its key; export shows the command's error as a sentence", async () => {
    const { page, context, calls } = await openMock(browser);
    await newBlankDocument(page);
    for (const n of [1, 2]) {
      const menu = page.getByTestId("editor-insert-field");
      await menu.click();
      // The menu button may still hold the focus the dialog gave back, and a first press only takes it.
      if (!(await page.getByTestId("field-option-custom").isVisible())) await menu.click();
      await page.getByTestId("field-option-custom").click();
      await page.getByTestId("custom-field-name").fill("Fecha de la audiencia");
      await page.getByTestId("custom-field-insert").click();
      await page.getByTestId("custom-field-dialog").waitFor({ state: "detached" });
      await page.locator(".qv-sheet [data-field]").nth(n - 1).waitFor();
      await page.keyboard.type(n === 1 ? " y " : ".");
    }
    assert.equal(await page.locator(".qv-sheet [data-field='custom.fecha_de_la_audiencia']").count(), 2);
    assert.equal(await page.getByTestId("field-entry").count(), 1);
    await page.getByTestId("field-input-custom.fecha_de_la_audiencia").fill("3 de julio");
    await page.waitForFunction(() => [...document.querySelectorAll(".qv-sheet .field-filled")].map((e) => e.textContent).join("|") === "3 de julio|3 de julio");
    assert.equal(await page.locator(".qv-sheet .field-empty").count(), 0);
    await page.getByTestId("document-export-pdf").click();
    await page.getByTestId("document-note").and(page.locator('[data-tone="success"]')).waitFor();
    const [exported] = await calls("export_document");
    assert.equal(exported.args.fileName, "Documento sin título.pdf");
    assert.match(await page.getByTestId("document-note").textContent(), /Documento exportado: \/Users\/ana\/Documents\/Documento sin título\.pdf/);
    assert.equal(exported.args.format, "pdf");
    assert.ok((await calls("update_document")).length >= 1);
    await context.close();
  });
});
