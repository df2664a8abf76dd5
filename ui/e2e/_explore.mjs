import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";
import { installProbe, press } from "./keyboard.mjs";
const browser = await launch();
async function cycle(page, label, max = 120) {
  await installProbe(page);
  const seen = new Set(); const out = [];
  for (let i = 0; i < max; i++) {
    const s = await press(page, "Tab");
    out.push(`${s.id}${s.key === "body" ? "" : s.indicator ? "" : " !NOIND"}${s.visible === false ? " !HIDDEN" : ""}`);
    if (s.within) continue; if (s.key !== "body" && seen.has(s.key)) break;
    seen.add(s.key);
  }
  console.log(`== ${label}\n  ` + out.join("\n  "));
}
const which = process.argv[2];
const { page, context } = await openMock(browser);
if (which === "notes") { await openFirstArchive(page); await cycle(page, "notes"); }
if (which === "documents") { await openFirstArchive(page); await page.getByTestId("tab-documents").click(); await cycle(page, "documents"); }
if (which === "editor") { await openFirstArchive(page); await page.getByTestId("tab-documents").click(); await page.getByTestId("documents-new").click(); await page.locator('[data-choice="blank"]').click(); await page.getByTestId("editor-sheet").waitFor(); await cycle(page, "editor"); }
if (which === "attachments") { await openFirstArchive(page); await page.getByTestId("tab-attachments").click(); await cycle(page, "attachments"); }
if (which === "reports") { await page.getByTestId("nav-reports").click(); await page.getByTestId("report-row").first().waitFor(); await cycle(page, "reports", 200); }
if (which === "settings") { await page.getByTestId("nav-settings").click(); await page.getByTestId("lock-option-never").waitFor(); await cycle(page, "settings", 300); }
if (which === "research") { await page.getByTestId("nav-research").click(); await page.getByTestId("search-submit").waitFor(); await cycle(page, "research", 200); }
await context.close(); await browser.close();
