// Screenshots of the main screens in both languages at the smallest window
// (900 × 600) and a large one (1440 × 900), into test-results/screens/.
// Run after `npm run build`: node e2e/screenshots.mjs
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "../scripts/serve.mjs";
import { launch } from "./browser.mjs";

const ui = fileURLToPath(new URL("..", import.meta.url));
const out = join(ui, "test-results", "screens");
mkdirSync(out, { recursive: true });
const server = await serve(join(ui, "dist-mock"));
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();

const SIZES = [
  [900, 600],
  [1440, 900],
];

async function open(viewport, lang, { stage = "unlocked", demo = true, extra = "" } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  await page.addInitScript(`window.__QUORVEL_MOCK_SCRIPT__ = {
    app_status: { value: { stage: ${JSON.stringify(stage)}, locale: ${JSON.stringify(lang)}, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } },
    cloud_backup_state: { value: { busy: null, auto: true, last_success: new Date(Date.now() - 3 * 3600e3).toISOString(), last_error: null, sync: true, last_sync: null, sync_error: null, unsent: false } },
    ${extra}
  };`);
  await page.goto(`${base}?mock${demo ? "=demo" : ""}`);
  return { page, context };
}

const shots = [];
for (const [width, height] of SIZES) {
  const viewport = { width, height };
  for (const lang of ["es", "en"]) {
    const tag = `${lang}-${width}x${height}`;
    const shot = async (page, name) => {
      const file = join(out, `${name}-${tag}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    };
    {
      const { page, context } = await open(viewport, lang, { stage: "needs_setup", demo: false });
      await page.getByTestId("setup-step-1").waitFor();
      await shot(page, "wizard-1-language");
      await page.getByTestId(`setup-language-${lang}`).click();
      await page.getByTestId("setup-next").click();
      await shot(page, "wizard-2-profile-errors");
      for (const [f, v] of Object.entries({ full_name: "Ana Ruiz Santiago", email: "ana@ruizasociados.pr", firm_name: "Ruiz & Asociados", bar_number: "12345" })) {
        await page.getByTestId(`setup-field-${f}`).locator("input").fill(v);
      }
      await page.getByTestId("setup-next").click();
      await page.getByTestId("setup-field-password").locator("input").fill("0123456789");
      await page.getByTestId("setup-field-confirmation").locator("input").fill("0123456789");
      await page.getByTestId("setup-create").click();
      await page.getByTestId("setup-step-4").waitFor();
      await shot(page, "wizard-4-recovery");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang, { stage: "locked", demo: false });
      await page.getByTestId("unlock-screen").waitFor();
      await shot(page, "unlock");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang, { demo: false });
      await page.getByTestId("home-empty").waitFor();
      await shot(page, "home-empty");
      await context.close();
    }
    {
      const { page, context } = await open(viewport, lang);
      await page.getByTestId("archive-list").waitFor();
      await shot(page, "home-20");
      await page.getByTestId("archive-card").first().click();
      await page.getByTestId("archive-view").waitFor();
      await shot(page, "archive-view");
      await page.getByTestId("archive-close").click();
      await page.getByTestId("close-option").first().waitFor();
      await page.getByTestId("close-option-check").nth(0).check();
      await page.getByTestId("close-option-check").nth(1).check();
      await shot(page, "close-dialog");
      await context.close();
    }
  }
}
await browser.close();
server.close();
console.log(shots.join("\n"));
