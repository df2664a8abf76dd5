// Screenshots of the attachments list, the PDF viewer with a note and the image viewer in both
// languages, into the build folder (build/screens/attachments). Run after `npm run build`:
// node e2e/attachment-shots.mjs
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "../scripts/serve.mjs";
import { launch } from "./browser.mjs";
import { onePagePdf, pngBytes } from "./files.mjs";

const ui = fileURLToPath(new URL("..", import.meta.url));
const out = join(ui, "..", "build", "screens", "attachments");
mkdirSync(out, { recursive: true });
const server = await serve(join(ui, "dist-mock"));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();
const files = { "Contrato de arrendamiento.pdf": onePagePdf(0), "Foto del local.png": pngBytes(640, 420) };
const shots = [];

for (const lang of ["es", "en"]) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const names = new Map();
  await context.route("http://vault.localhost/**", (route) => {
    const id = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    route.fulfill({ status: 200, headers: { "access-control-allow-origin": "*" }, body: files[names.get(id)] ?? "" });
  });
  const page = await context.newPage();
  await page.addInitScript(`window.__QUORVEL_MOCK_SCRIPT__ = { app_status: { value: { stage: "unlocked", locale: ${JSON.stringify(lang)}, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } } };`);
  await page.goto(`${base}?mock=demo&os=windows`);
  await page.getByTestId("archive-card").first().click();
  await page.getByTestId("archive-view").waitFor();
  const archiveId = await page.evaluate(() => window.__QUORVEL_MOCK__.calls.find((c) => c.cmd === "open_archive").args.id);
  const add = (filename, size) => page.evaluate(([a, f, s]) => window.__QUORVEL_MOCK__.invoke("__add_attachment", { archiveId: a, filename: f, size: s }), [archiveId, filename, size]);
  for (const [f, s] of [["Acta de audiencia.mp3", 4_200_000], ["Datos de pago.csv", 12_400], ["Escrito inicial.docx", 48_000]]) await add(f, s);
  for (const f of Object.keys(files)) names.set((await add(f, files[f].length)).id, f);
  await page.getByTestId("tab-attachments").click();
  await page.getByTestId("attachments-list").waitFor();
  const shot = async (name) => {
    const file = join(out, `${name}-${lang}.png`);
    await page.screenshot({ path: file, fullPage: true });
    shots.push(file);
  };
  await shot("list");
  await page.getByTestId("attachment-open").filter({ hasText: ".pdf" }).click();
  await page.locator("[data-testid=pdf-canvas] canvas").waitFor();
  const layer = page.getByTestId("area-layer");
  const box = await layer.boundingBox();
  await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.08);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.14, { steps: 4 });
  await page.mouse.up();
  await page.getByTestId("pending-body").fill(lang === "es" ? "Revisar el título del contrato" : "Check the contract's title");
  await page.getByTestId("pending-save").click();
  await page.getByTestId("area-mark").waitFor();
  await shot("pdf-viewer");
  await page.getByTestId("viewer-back").click();
  await page.getByTestId("attachment-open").filter({ hasText: ".png" }).click();
  await page.locator("[data-testid=image-view] img").evaluate((img) => img.decode());
  await page.getByTestId("note-general").click();
  await shot("image-viewer");
  await context.close();
}
await browser.close();
server.close();
console.log(shots.join("\n"));
