// The research views on the mock bridge: the search form and its court choice, local sorting,
// the reader with its links and quotes, the docket view, the usage line and the token form, and
// the saved research of an archive.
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

const english = () => ({
  app_status: { value: { stage: "unlocked", locale: "en", lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" } },
});

async function openResearch(page) {
  await page.getByTestId("nav-research").click();
  await page.getByTestId("research-search").waitFor();
  await page.getByTestId("jurisdiction").waitFor();
}

async function searchOnce(page, calls, n) {
  await page.getByTestId("search-submit").click();
  await page.waitForFunction((k) => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === "research_search").length >= k, n);
  await page.getByTestId("result-row").first().waitFor();
  const all = await calls("research_search");
  return all[n - 1].args.params;
}

/** Outside an archive: a search, the first decision, a quote of its first words and its save, which asks where. */
async function openSaveToACase(page, calls) {
  await openResearch(page);
  await searchOnce(page, calls, 1);
  await page.getByTestId("result-row").first().click();
  await page.getByTestId("opinion-html").waitFor();
  await select(page, 0, 40);
  await page.getByTestId("quote-start").click();
  await page.getByTestId("quote-save").click();
  await page.getByTestId("target-picker").waitFor();
}

/** Selects the first `length` characters of the opinion's paragraph number `nth`. */
async function select(page, nth, length) {
  await page.evaluate(
    ([n, len]) => {
      const p = document.querySelectorAll('[data-testid="opinion-html"] p')[n];
      const range = document.createRange();
      range.setStart(p.firstChild, 0);
      range.setEnd(p.firstChild, len);
      const sel = document.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    },
    [nth, length],
  );
}

describe("research search", () => {
  test("the Spanish page searches the Puerto Rico courts until the choice changes; the English page searches all", async () => {
    const es = await openMock(browser);
    await openResearch(es.page);
    const first = await searchOnce(es.page, es.calls, 1);
    assert.deepEqual(first.courts.sort(), ["prapp", "prsupreme"]);
    assert.equal(first.kind, "opinions");
    assert.equal(first.cursor, null);
    assert.match(await es.page.getByTestId("search-chip").first().textContent(), /Puerto Rico/);
    // Clearing the choice searches every court.
    await es.page.getByTestId("jurisdiction-toggle").click();
    await es.page.getByTestId("all-jurisdictions").click();
    const second = await searchOnce(es.page, es.calls, 2);
    assert.deepEqual(second.courts, []);
    // Places in Spanish order and names.
    const places = await es.page.getByTestId("place-row").evaluateAll((rows) => rows.map((r) => r.dataset.place));
    assert.deepEqual(places, ["Puerto Rico", "federal", "Florida", "Virgin Islands", "New York", "other"]);
    assert.match(await es.page.getByTestId("jurisdiction").textContent(), /Islas Vírgenes.*Nueva York/s);
    // A filter that leaves one place lists its courts by itself.
    await es.page.getByTestId("place-filter").fill("apelativ");
    await es.page.getByTestId("place-filter").fill("nueva");
    await es.page.getByTestId("court-row").first().waitFor();
    assert.match(await es.page.getByTestId("court-row").last().textContent(), /Primera instancia · histórico/);
    await es.context.close();

    const en = await openMock(browser, { script: english });
    await openResearch(en.page);
    const all = await searchOnce(en.page, en.calls, 1);
    assert.deepEqual(all.courts, []);
    await en.page.getByTestId("jurisdiction-toggle").click();
    const order = await en.page.getByTestId("place-row").evaluateAll((rows) => rows.map((r) => r.dataset.place));
    assert.deepEqual(order, ["federal", "Florida", "New York", "Puerto Rico", "Virgin Islands", "other"]);
    assert.deepEqual(en.problems, []);
    await en.context.close();
  });

  test("sorting by court sorts the loaded results and keeps sending the previous service order; more results append", async () => {
    const { page, calls, context } = await openMock(browser);
    await openResearch(page);
    await page.getByTestId("search-order").selectOption("newest");
    assert.equal((await searchOnce(page, calls, 1)).order, "newest");
    const serviceOrder = await page.getByTestId("result-title").allTextContents();
    assert.deepEqual(serviceOrder, ["Pueblo v. Rivera Colón", "Acevedo v. Banco Popular", "Zayas v. Municipio de Ponce"]);
    // The snippet is the cleaned HTML with its marks, between ellipses.
    assert.equal(await page.getByTestId("result-snippet").first().locator("mark").textContent(), "negligencia");
    assert.match(await page.getByTestId("result-snippet").first().textContent(), /^…la negligencia del patrono…$/);
    await page.getByTestId("search-order").selectOption("court");
    assert.deepEqual(await page.getByTestId("result-title").allTextContents(), [
      "Zayas v. Municipio de Ponce", // Tribunal de Apelaciones de EE. UU. para el Primer Circuito
      "Acevedo v. Banco Popular", // Tribunal de Apelaciones de Puerto Rico
      "Pueblo v. Rivera Colón", // Tribunal Supremo de Puerto Rico
    ]);
    assert.equal(await page.getByTestId("result-count").textContent(), "4 resultados · ordenados en esta página");
    assert.equal((await searchOnce(page, calls, 2)).order, "newest");
    await page.getByTestId("search-more").click();
    await page.getByTestId("result-row").nth(3).waitFor();
    const more = (await calls("research_search"))[2].args.params;
    assert.equal(more.cursor, "page-2");
    assert.equal(more.order, "newest");
    assert.equal(await page.getByTestId("search-more").count(), 0);
    await context.close();
  });

  test("a #cl- link opens that decision on top of the reader, and going back returns to the first reader", async () => {
    const { page, calls, context } = await openMock(browser);
    await openResearch(page);
    await searchOnce(page, calls, 1);
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("opinion-html").waitFor();
    assert.equal(await page.getByTestId("reader-title").textContent(), "Pueblo v. Rivera Colón");
    // Two opinions: tabs by kind.
    assert.deepEqual(await page.getByTestId("opinion-tab").allTextContents(), ["Opinión · Oronoz Rodríguez", "Opinión disidente"]);
    // A link elsewhere does nothing; "#op-" scrolls; "#cl-" opens the other decision.
    await page.locator('[data-testid="opinion-html"] a[href="https://example.com/"]').click();
    assert.equal(page.url().includes("example.com"), false);
    await page.locator('[data-testid="opinion-html"] a[href="#cl-202"]').click();
    await page.getByTestId("reader-title").getByText("Colón v. Autoridad de Carreteras").waitFor();
    assert.deepEqual((await calls("research_cluster")).map((c) => c.args.id), ["202"]);
    await page.getByTestId("research-back").click();
    await page.getByTestId("reader-title").getByText("Pueblo v. Rivera Colón").waitFor();
    await page.getByTestId("research-back").click();
    await page.getByTestId("search-results").waitFor();
    assert.equal(await page.getByTestId("result-row").count(), 3);
    // Each opinion's text is asked once.
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("opinion-html").waitFor();
    assert.equal((await calls("research_opinion")).filter((c) => c.args.id === "op101").length, 1);
    await context.close();
  });

  test("outside an archive a quote needs a place for the decision; closing the picker says so", async () => {
    const { page, calls, context } = await openMock(browser);
    await openSaveToACase(page, calls);
    await page.getByTestId("client-picker-option").first().waitFor();
    // The first Escape closes the client list, the second the picker.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.getByTestId("quote-error").getByText("Elija dónde guardar la decisión").waitFor();
    assert.equal((await calls("research_save_opinion")).length, 0);
    await context.close();
  });
});

describe("research inside an archive", () => {
  test("two characters offer no quote; quoting an unsaved decision saves it once, and the quotes are in the saved tab", async () => {
    const { page, calls, context } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-research").click();
    await page.getByTestId("saved-empty").waitFor();
    await page.getByTestId("saved-search").click();
    await page.getByTestId("jurisdiction").waitFor();
    await searchOnce(page, calls, 1);
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("opinion-html").waitFor();
    await select(page, 0, 2);
    await page.waitForTimeout(150);
    assert.equal(await page.getByTestId("quote-bar").count(), 0);
    await select(page, 0, 62);
    await page.getByTestId("quote-bar").waitFor();
    assert.equal(await page.getByTestId("quote-preview").textContent(), "El deber de diligencia del patrono exige medidas razonables pa");
    await page.getByTestId("quote-start").click();
    await page.getByTestId("quote-note").fill("Previsibilidad");
    await page.getByTestId("quote-save").click();
    await page.getByTestId("reader-note").getByText("Cita guardada en General.").waitFor();
    await select(page, 2, 30);
    await page.getByTestId("quote-start").click();
    await page.getByTestId("quote-save").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === "add_research_quote").length === 2);
    assert.equal((await calls("research_save_opinion")).length, 1);
    const quotes = await calls("add_research_quote");
    assert.equal(quotes[0].args.opinionId, "op101");
    assert.equal(quotes[0].args.note, "Previsibilidad");
    assert.equal(quotes[1].args.itemId, quotes[0].args.itemId);
    assert.equal(await page.getByTestId("reader-save").textContent(), "Guardado");

    await page.getByTestId("research-sub-saved").click();
    await page.getByTestId("saved-row").waitFor();
    assert.match(await page.getByTestId("saved-row").textContent(), /Pueblo v\. Rivera Colón.*General.*2 citas/s);
    // The search kept its reader.
    await page.getByTestId("research-sub-search").click();
    assert.equal(await page.getByTestId("reader-title").textContent(), "Pueblo v. Rivera Colón");
    await page.getByTestId("research-sub-saved").click();
    await page.getByTestId("saved-open").click();
    await page.getByTestId("quotes-panel").getByText("Citas (2)").waitFor();
    // A changed note is saved; its versions show.
    await page.getByTestId("quote-card-note").first().fill("Previsibilidad del daño");
    await page.getByTestId("quote-card-save").click();
    await page.getByTestId("quote-card-revisions").waitFor();
    await page.getByTestId("quote-card-revisions").click();
    await page.getByTestId("quote-revisions").getByText("Previsibilidad del daño").waitFor();
    await context.close();
  });

  test("a docket's filings are numbered and a free one is attached to the filter's case", async () => {
    const { page, calls, context } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-research").click();
    await page.getByTestId("research-sub-search").click();
    await page.getByTestId("mode-recap").click();
    await page.getByTestId("jurisdiction").waitFor();
    assert.equal(await page.getByTestId("search-citation").count(), 0);
    assert.equal(await page.getByTestId("case-type").count(), 0);
    const params = await searchOnce(page, calls, 1);
    assert.equal(params.kind, "recap");
    assert.equal(params.citation, null);
    assert.match(await page.getByTestId("result-row").textContent(), /2 escritos gratis · Insurance/);
    await page.getByTestId("result-row").click();
    await page.getByTestId("docket-view").waitFor();
    const numbers = await page.getByTestId("filing-row").evaluateAll((rows) => rows.map((r) => r.querySelector("span").textContent));
    assert.deepEqual(numbers, ["1", "12-2", "15"]);
    assert.match(await page.getByTestId("filing-row").nth(2).textContent(), /No disponible gratis/);
    await page.getByTestId("filing-attach").first().click();
    await page.getByTestId("docket-note").getByText(/Se adjuntó .*\.pdf a General/).waitFor();
    const attach = (await calls("research_attach_pdf"))[0].args;
    assert.equal(attach.path, "recap/gov.uscourts.prd.1.0.pdf");
    assert.equal(attach.title, "Méndez v. Cooperativa de Seguros - COMPLAINT against Cooperativa");
    assert.equal(attach.caseId, null);
    await context.close();
  });
  test("the Puerto Rico mode's import asks about names already in the filter's case, as the attachments tab does", async () => {
    const oneCase = () => ({
      list_cases: {
        value: [{ id: "c1", archive_id: "a", number: 1, title: "Desahucio", reference: null, description: null, status: "open", opened_on: "2025-05-01", closed_on: null, note_count: 0, document_count: 0, created_at: "2025-05-01T10:00:00Z", updated_at: "2025-05-01T10:00:00Z" }],
      },
    });
    const { page, calls, context } = await openMock(browser, { script: oneCase });
    await openFirstArchive(page);
    const archiveId = (await calls("open_archive")).at(-1).args.id;
    const mock = (cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_MOCK__.invoke(c, a), [cmd, args]);
    const caseId = "c1";
    const chip = page.getByTestId("case-chip").first();
    const label = await chip.getAttribute("title");
    await chip.click();
    await mock("__add_attachment", { archiveId, caseId, filename: "sentencia.pdf" });
    await page.getByTestId("tab-research").click();
    await page.getByTestId("research-sub-search").click();
    await page.getByTestId("mode-pr").click();

    await mock("__set_pick", { names: ["moción.pdf", "Sentencia.pdf"] });
    await page.getByTestId("pr-import").click();
    const dialog = page.getByTestId("clash-dialog");
    await dialog.waitFor();
    assert.deepEqual((await calls("attachment_name_clashes")).at(-1).args, { archiveId, caseId, names: ["moción.pdf", "Sentencia.pdf"] });
    assert.ok((await dialog.textContent()).includes(label), "the question names the filter's case");
    assert.match(await dialog.textContent(), /sentencia\.pdf/);
    assert.match(await page.getByTestId("clash-add-anyway").textContent(), /2/);
    await page.getByTestId("clash-only-new").click();
    await page.getByTestId("pr-note").filter({ hasText: "1" }).waitFor();
    assert.deepEqual((await calls("import_pending")).at(-1).args.skip, [1]);
    assert.equal((await calls("import_pending")).at(-1).args.caseId, caseId);

    // Every name clashes: no "only new" choice, and cancel imports nothing and says nothing.
    await mock("__set_pick", { names: ["SENTENCIA.pdf"] });
    await page.getByTestId("pr-import").click();
    await dialog.waitFor();
    assert.equal(await page.getByTestId("clash-only-new").count(), 0);
    await page.getByTestId("clash-cancel").click();
    await dialog.waitFor({ state: "detached" });
    assert.equal((await calls("import_pending")).length, 1);
    assert.equal(await page.getByTestId("pr-note").count(), 0);

    // The case's attachments hold the old file and the one new one.
    await page.getByTestId("tab-attachments").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 2);
    assert.deepEqual((await page.getByTestId("attachment-name").allTextContents()).sort(), ["moción.pdf", "sentencia.pdf"]);
    await context.close();
  });
});

describe("research texts and the picker", () => {
  for (const [width, height] of [[900, 600], [1440, 900]]) {
    test(`the client picker of "save to a case" shows its options in full at ${width} × ${height}`, async () => {
      const { page, calls, context } = await openMock(browser, { viewport: { width, height } });
      await openSaveToACase(page, calls);
      const options = page.getByTestId("client-picker-option");
      await options.nth(3).waitFor();
      // Every option the list shows is drawn where it is: nothing covers it, nothing clips it.
      const shown = await options.evaluateAll((os) =>
        os.filter((o) => {
          const r = o.getBoundingClientRect();
          const list = o.parentElement.getBoundingClientRect();
          if (r.bottom > list.bottom || r.top < list.top) return false;
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !!hit && o.contains(hit);
        }).length,
      );
      assert.ok(shown >= 4, `only ${shown} options can be seen`);
      await context.close();
    });
  }

  test("a link the browser cannot open says so instead of a disk error", async () => {
    const failing = () => ({ research_open_link: { reject: { code: "io", message: "xdg-open exited with status 3", detail: null, retry_after: null, values: null } } });
    const { page, calls, context } = await openMock(browser, { script: failing });
    await openResearch(page);
    await searchOnce(page, calls, 1);
    await page.getByTestId("result-row").first().click();
    await page.getByTestId("reader-courtlistener").click();
    await page.getByText("No se pudo abrir el navegador web para mostrar la página.").waitFor();
    assert.equal(await page.getByText("Error de lectura/escritura en disco.").count(), 0);
    await context.close();
  });

  test("a search without any token says a token is needed and where to set it", async () => {
    const noToken = () => ({ research_search: { reject: { code: "source_auth", message: "", detail: null, retry_after: null, values: null } } });
    const { page, context } = await openMock(browser, { script: noToken });
    await openResearch(page);
    await page.getByTestId("search-submit").click();
    await page.getByText("Para buscar hace falta un token de CourtListener: no se envió ninguna consulta. Añádalo en Configuración → Investigación legal.").waitFor();
    assert.equal(await page.getByText(/rechazó el acceso/).count(), 0);
    await context.close();
  });
});

describe("research account", () => {
  /** A token kept by the mock; `builtIn` for a built-in path; `refuseCourts` refuses the courts until a token is saved. */
  const ownToken = (options) => {
    const { builtIn = false, refuseCourts = false } = options ?? {};
    let token = null;
    return {
      research_settings: () => ({ has_token: token !== null, token_hint: token ? "…" + token.slice(-4) : null, has_builtin_token: builtIn }),
      save_research_token: (args) => {
        token = args.token;
        return null;
      },
      ...(refuseCourts
        ? {
            research_courts: () => {
              if (token === null) throw { code: "source_auth", detail: "Invalid token.", message: "source_auth", retry_after: null, values: {} };
              return [{ key: "Puerto Rico", kind: "territory", courts: [{ id: "prsupreme", name: "Supreme Court of Puerto Rico", short_name: "Supreme Court of Puerto Rico", citation: "", level: "supreme", in_use: true }] }];
            },
          }
        : {}),
    };
  };

  test("the token card connects an own token, and the usage line names its windows", async () => {
    const { page, calls, context } = await openMock(browser, { script: ownToken });
    await openResearch(page);
    await page.getByTestId("token-card").getByText("Para buscar jurisprudencia").waitFor();
    assert.equal(await page.getByTestId("token-save").isDisabled(), true);
    await page.getByTestId("token-input").fill("abc123def456");
    await page.getByTestId("token-save").click();
    await page.getByTestId("usage-line").waitFor();
    assert.deepEqual((await calls("save_research_token")).map((c) => c.args.token), ["abc123def456"]);
    assert.equal(
      await page.getByTestId("usage-line").textContent(),
      "Consultas disponibles: 57 de 60 por minuto · 4988 de 5000 por día",
    );
    assert.equal(await page.getByTestId("usage-line").getAttribute("data-exhausted"), "false");
    await page.getByTestId("token-card").waitFor({ state: "detached" });
    await context.close();
  });

  test("courts refused for want of a token show the token card; saving a token loads the courts and hides it", async () => {
    const { page, calls, context } = await openMock(browser, { script: ownToken, arg: { builtIn: true, refuseCourts: true } });
    await page.getByTestId("nav-research").click();
    await page.getByTestId("courts-error").waitFor();
    await page.getByTestId("token-card").getByText("CourtListener pide un token").waitFor();
    await page.getByTestId("token-input").fill("abc123def456");
    await page.getByTestId("token-save").click();
    await page.getByTestId("jurisdiction").waitFor();
    await page.getByTestId("token-card").waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("courts-error").count(), 0);
    assert.equal((await calls("research_courts")).length, 2);
    // The Spanish page still starts with the Puerto Rico courts once they arrive.
    await page.getByTestId("search-submit").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((x) => x.cmd === "research_search"));
    assert.deepEqual((await calls("research_search"))[0].args.params.courts, ["prsupreme"]);
    await context.close();
  });

  test("an exhausted window is highlighted with the hour it resets, and a pause with its wait", async () => {
    const usage = {
      own_account: true,
      membership: "free",
      paused_for: 90,
      rows: [
        { rate: "100/h", used: 100, limit: 100, remaining: 0, window_seconds: 3600, reset_at: "2025-06-02T15:00:00Z" },
        { rate: "5/m", used: 5, limit: 5, remaining: 0, window_seconds: 60, reset_at: "2025-06-02T14:01:00Z" },
      ],
    };
    const { page, context } = await openMock(browser, {
      script: (u) => ({ research_settings: { value: { has_token: true, token_hint: "…f456", has_builtin_token: false } }, research_usage: { value: u } }),
      arg: usage,
    });
    await openResearch(page);
    const line = page.getByTestId("usage-line");
    await line.waitFor();
    const hour = await page.evaluate(() => new Intl.DateTimeFormat("es-PR", { hour: "numeric", minute: "2-digit" }).format(new Date("2025-06-02T15:00:00Z")));
    assert.equal(
      await line.textContent(),
      `Consultas disponibles (free): 0 de 5 por minuto · 0 de 100 por hora · Límite alcanzado hasta las ${hour} · En pausa por 2 min`,
    );
    assert.equal(await line.getAttribute("data-exhausted"), "true");
    await context.close();
  });
});
