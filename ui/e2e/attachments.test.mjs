// The attachments tab: the name-clash flow, the PDF assembled from ranges, area and time notes,
// and axe-core over the list, the clash dialog and the viewers.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";
import { launch } from "./browser.mjs";
import { backEndAnswer, openMock, openFirstArchive } from "./mock.mjs";
import { dingbatsPdf, japanesePdf, onePagePdf, pngBytes, wavBytes } from "./files.mjs";

// The back end's own answer for a Word file with nested lists, lists numbered by their style and a
// table (its unit tests check that it still writes exactly this).
const DOCX_ANSWER = backEndAnswer("docx-preview.json");

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const mock = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_MOCK__.invoke(c, a), [cmd, args]);

/** Opens the first archive's attachments tab (on the Windows addresses, which the test can serve). */
async function openTab({ files = [], viewport, script, arg } = {}) {
  const opened = await openMock(browser, { query: "&os=windows", viewport, script, arg });
  const { page, calls } = opened;
  await openFirstArchive(page);
  const archiveId = (await calls("open_archive")).at(-1).args.id;
  for (const filename of files) await mock(page, "__add_attachment", { archiveId, filename });
  await page.getByTestId("tab-attachments").click();
  await page.getByTestId("attachments-tab").waitFor();
  return { ...opened, archiveId };
}

/** Serves the vault and media addresses from memory; answers in `chunk`-byte ranges when given. */
async function serveFiles(context, byName, { chunk = 0 } = {}) {
  const seen = [];
  const handler = async (route) => {
    const req = route.request();
    const id = decodeURIComponent(new URL(req.url()).pathname.split("/").pop());
    const body = byName(id);
    const range = req.headers().range ?? null;
    seen.push({ url: req.url(), range });
    const headers = { "access-control-allow-origin": "*", "access-control-expose-headers": "Content-Range", "content-type": "application/octet-stream" };
    if (!body) return route.fulfill({ status: 404, headers, body: "" });
    if (!chunk) return route.fulfill({ status: 200, headers, body });
    const from = range ? Number(/bytes=(\d+)-/.exec(range)[1]) : 0;
    const part = body.subarray(from, Math.min(body.length, from + chunk));
    return route.fulfill({ status: 206, headers: { ...headers, "content-range": `bytes ${from}-${from + part.length - 1}/${body.length}` }, body: part });
  };
  await context.route("http://vault.localhost/**", handler);
  await context.route("http://127.0.0.1:1/**", handler);
  return seen;
}

async function violations(page) {
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

/** Drags on the area layer from one fraction of its box to another. */
async function drag(page, layer, [x1, y1], [x2, y2]) {
  const box = await layer.boundingBox();
  await page.mouse.move(box.x + box.width * x1, box.y + box.height * y1);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * x2, box.y + box.height * y2, { steps: 4 });
  await page.mouse.up();
}

describe("adding files", () => {
  test("three dropped files of which one clashes: only the new ones imports two and reports two", async () => {
    const { page, context, calls, archiveId } = await openTab({ files: ["informe.pdf"] });
    await page.getByTestId("tab-notes").click();
    const files = await mock(page, "__drop", { names: ["foto.jpg", "Informe.pdf", "audio.mp3"] });
    await page.evaluate((f) => window.__QUORVEL_MOCK__.emit("files-dropped", f), files);
    // The drop switches to the tab and asks about the clash.
    const dialog = page.getByTestId("clash-dialog");
    await dialog.waitFor();
    assert.equal(await page.getByTestId("tab-attachments").getAttribute("aria-selected"), "true");
    assert.deepEqual((await calls("attachment_name_clashes")).at(-1).args, { archiveId, caseId: null, names: ["foto.jpg", "Informe.pdf", "audio.mp3"] });
    assert.match(await dialog.textContent(), /informe\.pdf/);
    assert.match(await page.getByTestId("clash-add-anyway").textContent(), /3/);
    await page.getByTestId("clash-only-new").click();
    await page.getByTestId("attachments-note").filter({ hasText: "2" }).waitFor();
    assert.deepEqual((await calls("import_pending")).at(-1).args, { token: files.token, archiveId, caseId: null, skip: [1] });
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 3);
    assert.deepEqual((await page.getByTestId("attachment-name").allTextContents()).sort(), ["audio.mp3", "foto.jpg", "informe.pdf"]);
    await context.close();
  });

  test("a cancelled pick does nothing; cancel in the clash dialog imports nothing", async () => {
    const { page, context, calls } = await openTab({ files: ["a.txt"] });
    await page.getByTestId("attachments-add").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "pick_files"));
    assert.equal((await calls("attachment_name_clashes")).length, 0);
    await mock(page, "__set_pick", { names: ["a.txt"] });
    await page.getByTestId("attachments-add").click();
    await page.getByTestId("clash-dialog").waitFor();
    // Every name clashes: no "only new" choice.
    assert.equal(await page.getByTestId("clash-only-new").count(), 0);
    await page.getByTestId("clash-cancel").click();
    assert.equal((await calls("import_pending")).length, 0);
    assert.equal(await page.getByTestId("attachments-note").count(), 0);
    await context.close();
  });

  test("search, kind filter and sort", async () => {
    const { page, context } = await openTab({ files: ["Contrato 10.pdf", "contrato 9.pdf", "Foto Año.jpg"] });
    await page.getByTestId("attachments-search").fill("ano");
    assert.deepEqual(await page.getByTestId("attachment-name").allTextContents(), ["Foto Año.jpg"]);
    await page.getByTestId("attachments-search").press("Escape");
    await page.getByTestId("attachments-group-pdf").check();
    await page.getByTestId("attachments-sort").selectOption("name");
    assert.deepEqual(await page.getByTestId("attachment-name").allTextContents(), ["contrato 9.pdf", "Contrato 10.pdf"]);
    await page.getByTestId("attachments-showing").getByRole("button").click();
    assert.equal(await page.getByTestId("attachment-row").count(), 3);
    await context.close();
  });
});

describe("moving and copying", () => {
  /** Two cases of the archive. */
  const twoCases = () => {
    const c = (id, number, title) => ({
      id, archive_id: "a", number, title, reference: null, description: null, status: "open", opened_on: "2025-05-01", closed_on: null,
      note_count: 0, document_count: 0, created_at: "2025-05-01T10:00:00Z", updated_at: "2025-05-01T10:00:00Z",
    });
    return { list_cases: { value: [c("c1", 1, "Desahucio"), c("c2", 2, "Herencia")] } };
  };

  test("the row menu moves a file to a case, leaving out its own, and copies it to general", async () => {
    const { page, context, calls } = await openTab({ files: ["contrato.pdf"], script: twoCases });
    await page.getByTestId("attachment-move-copy").click();
    const menu = page.getByTestId("move-copy-menu");
    await menu.waitFor();
    // Its own place (general) is no move target; every place is a copy target.
    assert.equal(await menu.getByTestId("move-target").count(), 2);
    assert.equal(await menu.getByTestId("copy-target").count(), 3);
    assert.deepEqual(await violations(page), []);
    await menu.getByTestId("move-target").last().click();
    await page.getByTestId("attachments-note").filter({ hasText: "contrato.pdf" }).waitFor();
    assert.equal((await calls("move_attachment")).at(-1).args.caseId, "c2");
    assert.match(await page.getByTestId("attachments-note").textContent(), /Herencia/);

    // Now in case 2: "general" is a move target again, and a copy there adds a second row.
    await page.getByTestId("attachment-move-copy").click();
    await menu.waitFor();
    assert.deepEqual(await menu.getByTestId("move-target").allTextContents(), ["General", "#1 Desahucio"]);
    await menu.getByTestId("copy-target").first().click();
    await page.getByTestId("attachment-row").nth(1).waitFor();
    assert.equal((await calls("copy_attachment")).at(-1).args.caseId, null);
    await context.close();
  });
});

describe("the viewer", () => {
  test("a PDF served in 4 MiB ranges is assembled whole before it is shown, and takes an area note", async () => {
    const pdf = onePagePdf(9 * 1024 * 1024);
    const { page, context, calls } = await openTab({ files: ["contrato.pdf"] });
    const seen = await serveFiles(context, () => pdf, { chunk: 4 * 1024 * 1024 });
    await page.getByTestId("attachment-open").click();
    await page.locator("[data-testid=pdf-canvas] canvas").waitFor({ timeout: 20_000 });
    assert.deepEqual(seen.map((s) => s.range), [null, "bytes=4194304-", "bytes=8388608-"]);
    assert.equal(await page.getByTestId("pdf-view").getAttribute("data-pages"), "1");
    // A 2-pixel drag starts no note; a real area does, with its page.
    const layer = page.getByTestId("area-layer");
    const box = await layer.boundingBox();
    await page.mouse.move(box.x + 100, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 102, box.y + 102);
    await page.mouse.up();
    assert.equal(await page.getByTestId("pending-note").count(), 0);
    await drag(page, layer, [0.1, 0.1], [0.5, 0.3]);
    await page.getByTestId("pending-body").fill("Cláusula de penalización");
    await page.getByTestId("pending-save").click();
    await page.getByTestId("area-mark").waitFor();
    const anchor = (await calls("create_annotation")).at(-1).args.anchor;
    assert.equal(anchor.type, "pdf");
    assert.equal(anchor.page, 1);
    assert.ok(Math.abs(anchor.x - 0.1) < 0.01 && Math.abs(anchor.w - 0.4) < 0.01, JSON.stringify(anchor));
    assert.match(await page.getByTestId("annotation-select").textContent(), /1 · .*1/);
    assert.deepEqual(await violations(page), []);
    await context.close();
  });

  test("a failed fetch shows the message and retries", async () => {
    const { page, context } = await openTab({ files: ["roto.pdf"] });
    let fail = true;
    await serveFiles(context, () => (fail ? null : onePagePdf(0)));
    await page.getByTestId("attachment-open").click();
    await page.getByTestId("pdf-error").filter({ hasText: "HTTP 404" }).waitFor();
    fail = false;
    await page.getByTestId("pdf-error").getByRole("button").click();
    await page.locator("[data-testid=pdf-canvas] canvas").waitFor({ timeout: 20_000 });
    await context.close();
  });

  test("PDFs that need the library's font data and character maps are drawn with them under the page's policy", async () => {
    // `dataFont`: the text's font is the one built from the library's data, not a system font standing in.
    const pdfs = [
      { name: "contrato.pdf", bytes: onePagePdf(0), dataFont: false },
      { name: "casillas.pdf", bytes: dingbatsPdf(), dataFont: true },
      { name: "japones.pdf", bytes: japanesePdf(), dataFont: false },
    ];
    const { page, context, problems } = await openTab({ files: pdfs.map((p) => p.name) });
    let current = null;
    await serveFiles(context, () => current.bytes);
    const failures = [];
    const note = (m) => /Unable to load|Error during font/.test(m.text()) && failures.push(m.text());
    page.on("console", note);
    page.on("worker", (w) => w.on("console", note));
    await page.evaluate(() => {
      window.__refused = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__refused.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    for (const pdf of pdfs) {
      current = pdf;
      await page.getByTestId("attachment-open").filter({ hasText: pdf.name }).click();
      // The line of text is drawn: dark pixels in the canvas's top eighth.
      const drawn = () => {
        const c = document.querySelector("[data-testid=pdf-canvas] canvas");
        if (!c || document.fonts.status !== "loaded") return false;
        const { data } = c.getContext("2d").getImageData(0, 0, c.width, Math.ceil(c.height / 8));
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) n++;
        return n > 500;
      };
      await page.waitForFunction(drawn, null, { timeout: 20_000 }).catch(() => assert.fail(`${pdf.name}: no text drawn`));
      const fromData = await page.evaluate(() => [...document.fonts].some((f) => /_f\d+$/.test(f.family) && f.status === "loaded"));
      assert.equal(fromData, pdf.dataFont, pdf.name);
      await page.getByTestId("viewer-back").click();
      await page.getByTestId("attachments-list").waitFor();
    }
    assert.deepEqual(await page.evaluate(() => window.__refused), []);
    assert.deepEqual(failures, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("an image takes an area note, which is numbered, edited with versions and deleted", async () => {
    const { page, context, calls } = await openTab({ files: ["foto.png"] });
    await serveFiles(context, () => pngBytes(400, 300));
    assert.deepEqual(await violations(page), []);
    await page.getByTestId("attachment-open").click();
    await page.locator("[data-testid=image-view] img").evaluate((img) => img.decode());
    await page.getByTestId("note-general").click();
    await page.getByTestId("pending-body").fill("Foto del lugar");
    await page.getByTestId("pending-save").click();
    await drag(page, page.getByTestId("area-layer"), [0.2, 0.2], [0.6, 0.7]);
    await page.getByTestId("pending-body").fill("Daño en la pared");
    await page.getByTestId("pending-save").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=annotation]").length === 2);
    assert.equal((await calls("create_annotation")).at(-1).args.anchor.type, "region");
    // The whole-file note comes first; the area is number 2.
    assert.deepEqual(await page.getByTestId("annotation-body").allTextContents(), ["Foto del lugar", "Daño en la pared"]);
    assert.equal(await page.getByTestId("area-mark").textContent(), "2");
    const second = page.getByTestId("annotation").nth(1);
    await second.getByTestId("annotation-edit").click();
    await second.locator("textarea").fill("Daño grande en la pared");
    await second.getByTestId("annotation-save-edit").click();
    await second.getByTestId("annotation-versions").click();
    await second.getByTestId("annotation-version-list").waitFor();
    assert.equal(await second.getByTestId("annotation-version-list").locator("li").count(), 2);
    assert.deepEqual(await violations(page), []);
    await second.getByTestId("annotation-delete").click();
    await second.getByTestId("annotation-delete-yes").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=annotation]").length === 1);
    await context.close();
  });

  test("a time note on audio is taken at the current time rounded to 0.1 s and seeks the player", async () => {
    const { page, context, calls } = await openTab({ files: ["llamada.wav"] });
    // Served with ranges, so the player can seek.
    await serveFiles(context, () => wavBytes(3), { chunk: 1 << 20 });
    await page.getByTestId("attachment-open").click();
    const player = page.getByTestId("media-player");
    await player.waitFor();
    await player.evaluate((a) => new Promise((done) => (a.readyState >= 1 ? done() : a.addEventListener("loadedmetadata", done, { once: true }))));
    await player.evaluate((a) => new Promise((done) => {
      a.addEventListener("seeked", done, { once: true });
      a.currentTime = 1.46;
    }));
    await page.getByTestId("note-at").click();
    await page.getByTestId("pending-body").fill("Aquí admite la deuda");
    await page.getByTestId("pending-save").click();
    await page.getByTestId("time-mark").waitFor();
    assert.deepEqual((await calls("create_annotation")).at(-1).args.anchor, { type: "time", t: 1.5 });
    assert.equal(await page.getByTestId("time-mark").textContent(), "1 · 00:01");
    assert.equal((await calls("media_base")).length, 1);
    await player.evaluate((a) => (a.currentTime = 0));
    await page.getByTestId("time-mark").click();
    assert.equal(await player.evaluate((a) => a.currentTime), 1.5);
    assert.deepEqual(await violations(page), []);
    await context.close();
  });

  test("a table preview of which only some rows arrive shows the file's total and how many are shown", async () => {
    const table = () => ({
      attachment_preview: {
        value: { type: "table", rows: Array.from({ length: 500 }, (_, i) => (i === 0 ? ["Fecha", "Importe"] : [`2025-01-${i}`, String(i)])), delimiter: ";", total_rows: 10000, truncated: true },
      },
    });
    const { page, context } = await openTab({ files: ["ventas.csv"], script: table });
    await page.getByTestId("attachment-open").click();
    const preview = page.getByTestId("preview-table");
    await preview.waitFor();
    await preview.getByText("10000 filas").waitFor();
    assert.equal(await page.getByTestId("preview-showing").textContent(), "Se muestran 500");
    // The first row is the header; without it all 500 are data rows.
    assert.equal(await preview.locator("tbody tr").count(), 499);
    await preview.getByRole("checkbox").uncheck();
    assert.equal(await preview.locator("tbody tr").count(), 500);
    assert.equal(await preview.locator("thead").count(), 0);
    await context.close();
  });

  test("a Word file as the back end previews it: markers of nested and style-numbered lists, and its table", async () => {
    const { page, context, problems } = await openTab({ files: ["contrato.docx"], script: (answer) => ({ attachment_preview: { value: answer } }), arg: DOCX_ANSWER });
    await page.getByTestId("attachment-open").click();
    await page.getByTestId("preview-doc-table").waitFor();
    const paragraphs = await page.getByTestId("preview-paragraph").evaluateAll((ps) =>
      ps.map((p) => [p.querySelector("[data-testid=preview-marker]")?.textContent ?? "", p.textContent.replace(/^[^A-Za-zÁ-ú$]*/, ""), p.closest("td") ? "cell" : "body"]),
    );
    assert.deepEqual(paragraphs, [
      ["", "Contrato de arrendamiento", "body"],
      ["", "Las partes acuerdan:", "body"],
      ["1.", "Objeto del contrato", "body"],
      ["1.", "Local comercial", "body"],
      ["2.", "Estacionamiento", "body"],
      ["2.", "Plazo", "body"],
      ["1.", "Primera cláusula", "body"],
      ["2.", "Segunda cláusula", "body"],
      ["•", "Anexo fotográfico", "body"],
      ["", "Canon mensual", "cell"],
      ["", "$1,200.00", "cell"],
      ["", "Depósito", "cell"],
      ["", "Dos meses", "cell"],
      ["•", "Reembolsable", "cell"],
    ]);
    // The nested items sit further in than their parents.
    const indents = await page.getByTestId("preview-paragraph").evaluateAll((ps) => ps.slice(2, 4).map((p) => parseFloat(getComputedStyle(p).paddingLeft)));
    assert.ok(indents[1] > indents[0], String(indents));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("an answer the page cannot read is a short sentence, never the validation dump", async () => {
    // Given raw: the mock's own check of its answers would refuse this before the page reads it.
    const broken = () => ({ attachment_preview: { raw: { type: "document", blocks: [{ type: "paragraph", runs: "not a list" }], truncated: false } } });
    const { page, context } = await openTab({ files: ["roto.docx"], script: broken });
    await page.getByTestId("attachment-open").click();
    const note = page.getByTestId("attachment-viewer").locator('[data-tone="error"]');
    await note.waitFor();
    const text = await note.textContent();
    assert.match(text, /La respuesta de Quorvel no se pudo leer\./);
    assert.doesNotMatch(text, /expected|invalid_type|\[|\{/);
    await context.close();
  });

  test("a pending note on a file stays while the archive is open, through the list and another tab", async () => {
    const { page, context } = await openTab({ files: ["foto.png"] });
    await serveFiles(context, () => pngBytes(400, 300));
    await page.getByTestId("attachment-open").click();
    await page.locator("[data-testid=image-view] img").evaluate((img) => img.decode());
    await drag(page, page.getByTestId("area-layer"), [0.2, 0.2], [0.6, 0.7]);
    await page.getByTestId("pending-body").fill("Grieta junto a la ventana");
    await page.getByTestId("viewer-back").click();
    await page.getByTestId("tab-notes").click();
    await page.getByTestId("tab-attachments").click();
    await page.getByTestId("attachment-open").click();
    assert.equal(await page.getByTestId("pending-body").inputValue(), "Grieta junto a la ventana");
    await context.close();
  });

  test("the clash dialog and the empty tab pass axe", async () => {
    const { page, context } = await openTab();
    await page.getByTestId("attachments-empty").waitFor();
    assert.deepEqual(await violations(page), []);
    await mock(page, "__add_attachment", { archiveId: (await page.evaluate(() => window.__QUORVEL_MOCK__.calls.find((c) => c.cmd === "open_archive").args.id)), filename: "x.pdf" });
    await mock(page, "__set_pick", { names: ["x.pdf", "y.pdf"] });
    await page.getByTestId("attachments-add").click();
    await page.getByTestId("clash-dialog").waitFor();
    assert.deepEqual(await violations(page), []);
    await context.close();
  });
});
