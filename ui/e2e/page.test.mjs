// The page in a real browser, on the mock bridge or on an injected one.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { PAGE_URL, launch, openPage } from "./browser.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// A text of the screen each test reaches: the tagline of the unlock screen,
// or the lock button of the main frame.
const TEXTS = {
  locked: { es: "Gestión de archivos legales", en: "Legal archive management" },
  unlocked: { es: "Bloquear", en: "Lock" },
};

async function expectLanguage(page, lang, stage = "unlocked") {
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
  await page.getByText(TEXTS[stage][lang], { exact: true }).first().waitFor();
  const pressed = await page.locator(`button[data-lang="${lang}"]`).getAttribute("aria-pressed");
  assert.equal(pressed, "true");
}

const mockCalls = (page) => page.evaluate(() => window.__QUORVEL__ ? window.__QUORVEL__.calls : window.__QUORVEL_MOCK__.calls);

describe("language switch on the mock bridge", () => {
  const steps = [
    { start: "es", click: "en" },
    { start: "en", click: "es" },
  ];
  for (const { start, click } of steps) {
    test(`starting in ${start}, switching to ${click}`, async () => {
      const { page, context, problems } = await openPage(browser, {
        url: `${PAGE_URL}?mock`,
        init: {
          fn: (locale) => {
            window.__QUORVEL_MOCK_SCRIPT__ = {
              app_status: {
                value: { stage: "unlocked", locale, lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12 },
              },
            };
          },
          arg: start,
        },
      });
      await page.getByTestId("app-name").waitFor();
      assert.equal(await page.getByTestId("app-name").textContent(), "Quorvel");
      await expectLanguage(page, start);

      await page.locator(`button[data-lang="${click}"]`).click();
      await expectLanguage(page, click);
      await page.waitForFunction(
        (l) => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "set_locale" && c.args.locale === l),
        click,
      );
      const calls = await mockCalls(page);
      assert.deepEqual(
        calls.slice(0, 2).map((c) => c.cmd),
        ["try_auto_unlock", "app_status"],
      );
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("the injected bridge", () => {
  test("is used as the shell's bridge and receives the calls", async () => {
    const { page, context, problems } = await openPage(browser, {
      init: {
        fn: () => {
          const calls = [];
          window.__QUORVEL__ = {
            os: "linux",
            calls,
            invoke(cmd, args) {
              calls.push({ cmd, args });
              if (cmd === "try_auto_unlock") return Promise.resolve(true);
              if (cmd === "app_status") return Promise.resolve({ stage: "locked", locale: "en" });
              if (cmd === "set_locale") return Promise.resolve(null);
              return Promise.reject(`Command ${cmd} not found`);
            },
            listen() {
              return () => {};
            },
          };
        },
      },
    });
    await expectLanguage(page, "en", "locked");
    await page.locator('button[data-lang="es"]').click();
    await expectLanguage(page, "es", "locked");
    await page.waitForFunction(() => window.__QUORVEL__.calls.some((c) => c.cmd === "set_locale"));
    const calls = await mockCalls(page);
    assert.deepEqual(calls, [
      { cmd: "try_auto_unlock", args: {} },
      { cmd: "app_status", args: {} },
      { cmd: "set_locale", args: { locale: "es" } },
    ]);
    assert.equal(await page.evaluate(() => window.__QUORVEL_MOCK__), undefined);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("failures and the plain browser", () => {
  test("a failed status load shows the error text and retries", async () => {
    const { page, context } = await openPage(browser, {
      url: `${PAGE_URL}?mock`,
      init: {
        fn: () => {
          let first = true;
          window.__QUORVEL_MOCK_SCRIPT__ = {
            app_status: () => {
              if (first) {
                first = false;
                throw { code: "io", message: "disk", detail: null, retry_after: null, values: null };
              }
              return { stage: "needs_setup", locale: "es" };
            },
          };
        },
      },
    });
    await page.getByRole("alert").getByText("Error de lectura/escritura en disco.").waitFor();
    await page.getByRole("button", { name: "Reintentar" }).click();
    await page.locator('[data-stage="needs_setup"]').waitFor();
    await context.close();
  });

  test("without the shell the page shows only the desktop notice", async () => {
    const { page, context, problems } = await openPage(browser);
    await page.getByRole("heading", { name: "Abra Quorvel como aplicación de escritorio" }).waitFor();
    assert.equal(await page.getByTestId("app-name").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
