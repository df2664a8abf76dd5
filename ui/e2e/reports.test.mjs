// The reports view with the mock shell: the filter it sends, the bad range, the cards, the chart
// and its months, the table by client, the amount correction, the changes and the export.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// A local calendar with summer time, so that local midnights differ from UTC ones.
const TZ = "America/New_York";

async function openReports(options = {}) {
  const opened = await openMock(browser, { timezoneId: TZ, ...options });
  await opened.page.getByTestId("nav-reports").click();
  await opened.page.getByTestId("view-reports").waitFor();
  await opened.page.getByTestId("report-cards").waitFor();
  return opened;
}

/** RFC 3339 UTC of a local date (year, month from 1, day), as the page's calendar sees it. */
const localMidnight = (page, y, m, d) =>
  page.evaluate(([a, b, c]) => new Date(a, b - 1, c).toISOString().replace(/\.\d{3}Z$/, "Z"), [y, m, d]);

const lastFilter = async (calls, cmd = "report") => (await calls(cmd)).at(-1).args.filter;
const callCount = async (calls, cmd) => (await calls(cmd)).length;
const waitCalls = (page, cmd, n) =>
  page.waitForFunction(([c, k]) => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

describe("the reports view", () => {
  test("opens on this month, all clients, cases and types, and asks the twelve months once", async () => {
    const { page, context, calls } = await openReports();
    const [y, m] = await page.evaluate(() => [new Date().getFullYear(), new Date().getMonth() + 1]);
    const filter = await lastFilter(calls);
    assert.deepEqual(filter, {
      from: await localMidnight(page, y, m, 1),
      to: await localMidnight(page, y, m + 1, 1),
      archive_id: null,
      case_id: null,
      revision_type_ids: [],
    });
    assert.equal(await page.getByTestId("report-preset-this_month").getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByTestId("report-type-all").isChecked(), true);
    const [types] = await calls("list_revision_types");
    assert.equal(types.args.includeInactive, true);
    const totals = await calls("report_totals");
    assert.equal(totals.length, 1);
    const ranges = totals[0].args.ranges;
    assert.equal(ranges.length, 12);
    assert.deepEqual(ranges[11], [filter.from, filter.to]);
    assert.equal(ranges[0][0], await localMidnight(page, y, m - 11, 1));
    assert.equal(totals[0].args.filter.from, ranges[0][0]);
    assert.equal(totals[0].args.filter.to, ranges[11][1]);
    // Changing only the period does not ask the months again.
    await page.getByTestId("report-preset-last_year").click();
    await waitCalls(page, "report", 2);
    assert.equal(await callCount(calls, "report_totals"), 1);
    await context.close();
  });

  test("a custom period ends at the next local midnight; a bad range shows its note and sends nothing", async () => {
    const { page, context, calls } = await openReports();
    await page.getByTestId("report-preset-custom").click();
    await page.getByTestId("report-from").fill("2024-03-01");
    await page.getByTestId("report-to").fill("2024-03-31");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.from.startsWith("2024-03-01"));
    const filter = await lastFilter(calls);
    assert.equal(filter.from, "2024-03-01T05:00:00Z");
    assert.equal(filter.to, "2024-04-01T04:00:00Z");
    assert.match(await page.getByTestId("report-description").textContent(), /^Todos los clientes · 1 mar 2024 – 31 mar 2024$/);
    const before = await callCount(calls, "report");
    await page.getByTestId("report-to").fill("2024-02-15");
    await page.getByTestId("report-bad-range").waitFor();
    assert.equal(await page.getByTestId("report-bad-range").textContent(), "La fecha final es anterior a la inicial.");
    assert.equal(await page.getByTestId("report-cards").count(), 0);
    assert.equal(await page.getByTestId("report-export-pdf").isDisabled(), true);
    await page.getByTestId("report-from").fill("");
    await page.waitForTimeout(100);
    assert.equal(await callCount(calls, "report"), before);
    await context.close();
  });

  test("the cards, the detail rows and the chart show the report's answer", async () => {
    const { page, context, calls } = await openReports({ query: "", script: () => ({}) });
    const answer = await page.evaluate(async (f) => window.__QUORVEL_MOCK__.invoke("report", { filter: f }), await lastFilter(calls));
    assert.equal(await page.getByTestId("report-card-billed-value").textContent(), "$" + (answer.total.amounts.USD / 100).toLocaleString("en-US", { minimumFractionDigits: 2 }));
    assert.equal(await page.getByTestId("report-card-sessions-value").textContent(), String(answer.total.sessions));
    const rows = page.getByTestId("report-row");
    assert.equal(await rows.count(), answer.rows.length);
    for (let i = 0; i < answer.rows.length; i++) {
      const r = answer.rows[i];
      assert.equal(await rows.nth(i).getAttribute("data-session"), r.session_id);
      assert.equal(await rows.nth(i).getByTestId("report-row-client").textContent(), r.archive_name);
      assert.equal(await rows.nth(i).getByTestId("report-row-amount").textContent(), "$" + (r.amount_cents / 100).toFixed(2));
      assert.equal(await rows.nth(i).getByTestId("report-row-by-rates").count(), r.amount_cents === r.rate_amount_cents ? 0 : 1);
      assert.equal(await rows.nth(i).getByTestId("report-row-edit").textContent(), r.edit_count > 0 ? `Corregida ${r.edit_count} vez` : "Ajustar importe");
    }
    // A session of several types lists each with its minutes.
    assert.match(await rows.nth(1).getByTestId("report-row-types").textContent(), /Redacción · 1 h 30 min.*Consulta · 30 min/);
    // The chart: twelve bars, this month selected with its amount above, ticks of the largest month.
    const bars = page.getByTestId("report-bar");
    assert.equal(await bars.count(), 12);
    assert.equal(await bars.nth(11).getAttribute("data-selected"), "true");
    assert.equal(await bars.nth(11).getAttribute("data-cents"), String(answer.total.amounts.USD));
    assert.equal(await page.getByTestId("report-bar-amount").textContent(), "$795");
    assert.deepEqual(await page.getByTestId("report-tick").allTextContents(), ["$0", "$500", "$1K"]);
    assert.equal(await page.getByTestId("report-chart-note").textContent(), "Últimos 12 meses");
    await context.close();
  });

  test("a month of the chart shows its totals on focus and selects its period on a click", async () => {
    const { page, context, calls } = await openReports();
    const bar = page.getByTestId("report-bar").nth(9);
    await bar.focus();
    const tip = page.getByTestId("report-bar-tip");
    await tip.waitFor();
    // Two months ago: the long month name capitalised, its amounts, billed time, sessions and the hint.
    assert.match(await tip.textContent(), /^[A-Z][a-z]+ de \d{4}\$690\.003 h 36 min · 2 sesionesPulse para ver este mes$/);
    await bar.click();
    await waitCalls(page, "report", 2);
    const filter = await lastFilter(calls);
    const [y, m] = await page.evaluate(() => [new Date().getFullYear(), new Date().getMonth() + 1]);
    assert.equal(filter.from, await localMidnight(page, y, m - 2, 1));
    assert.equal(filter.to, await localMidnight(page, y, m - 1, 1));
    assert.equal(await page.getByTestId("report-preset-custom").getAttribute("aria-pressed"), "true");
    assert.equal(await bar.getAttribute("data-selected"), "true");
    await page.getByTestId("report-bar").nth(10).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="report-preset-last_month"]').getAttribute("aria-pressed") === "true");
    await context.close();
  });

  test("the client, case and type filters reach the report and the months", async () => {
    const { page, context, calls } = await openReports();
    const first = page.getByTestId("report-client-pick").first();
    const name = await first.textContent();
    await first.click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.archive_id !== null);
    const filter = await lastFilter(calls);
    assert.equal((await lastFilter(calls, "report_totals")).archive_id, filter.archive_id);
    assert.equal(await page.getByTestId("client-picker").textContent(), name);
    assert.equal(await page.getByTestId("report-by-client").count(), 0);
    assert.match(await page.getByTestId("report-description").textContent(), new RegExp("^" + name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + " · "));
    await page.getByTestId("report-case").selectOption("general");
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.case_id === "general");
    assert.match(await page.getByTestId("report-description").textContent(), / · General · /);
    await page.getByTestId("report-type").first().check();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.revision_type_ids.length === 1);
    assert.deepEqual((await lastFilter(calls)).revision_type_ids, ["consultation"]);
    assert.deepEqual((await lastFilter(calls, "report_totals")).revision_type_ids, ["consultation"]);
    assert.equal(await page.getByTestId("report-type-all").isChecked(), false);
    await page.getByTestId("report-type-all").check();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "report").at(-1).args.filter.revision_type_ids.length === 0);
    await context.close();
  });

  test("a corrected amount reloads the report and the months and says so", async () => {
    const { page, context, calls } = await openReports({
      script: () => ({
        list_sessions: (args) => [
          {
            id: "report-session-1", archive_id: args.archiveId, opened_at: new Date().toISOString(), last_heartbeat_at: new Date().toISOString(),
            closed_at: new Date().toISOString(), close_reason: "user", revision_type_id: "consultation", revision_type_name_es: "Consulta",
            revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 15000, currency: "USD", duration_s: 3600, billed_minutes: 60,
            amount_cents: 15000, summary: null, case_id: null, edit_count: 0,
            lines: [{ revision_type_id: "consultation", revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 15000, billed_minutes: 60, amount_cents: 15000 }],
          },
        ],
      }),
    });
    const reports = await callCount(calls, "report");
    await page.getByTestId("report-row-edit").first().click();
    await page.getByTestId("amount-dialog").waitFor();
    await page.getByTestId("amount-dialog").locator("tbody input").fill("120");
    await page.getByTestId("amount-save").click();
    await page.getByTestId("amount-dialog").waitFor({ state: "detached" });
    await page.getByTestId("report-notice").waitFor();
    assert.equal(await page.getByTestId("report-notice").textContent(), "Importe guardado.");
    const [set] = await calls("set_session_amounts");
    assert.deepEqual(set.args.amountsCents, [12000]);
    await waitCalls(page, "report", reports + 1);
    await waitCalls(page, "report_totals", 2);
    await context.close();
  });

  test("the changes: the adjusted sum with the minus sign, and the table of corrections", async () => {
    const { page, context } = await openReports();
    assert.equal(await page.getByTestId("report-changes").locator("h2").textContent(), "Cambios (1)");
    assert.equal(await page.getByTestId("report-adjusted").textContent(), "1 sesión cobrada distinto de su tarifa: \u2212$10.00");
    const change = page.getByTestId("report-change");
    assert.equal(await change.count(), 1);
    assert.match(await change.textContent(), /Importe \(USD\): \$255\.00 → \$245\.00/);
    assert.match(await change.textContent(), /Descuento acordado con el cliente/);
    await page.getByTestId("report-preset-last_year").click();
    await page.getByTestId("report-empty").waitFor();
    assert.equal(await page.getByTestId("report-empty").textContent(), "No hay sesiones en este periodo.");
    await context.close();
  });

  test("exports as PDF or CSV with the title, the description and the file name; a failure shows its text", async () => {
    const { page, context, calls } = await openReports();
    const description = await page.getByTestId("report-description").textContent();
    await page.getByTestId("report-export-csv").click();
    await page.getByTestId("report-notice").waitFor();
    const [csv] = await calls("export_report");
    const from = csv.args.req.filter.from;
    const day = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-01`; });
    assert.deepEqual(csv.args.req, { filter: await lastFilter(calls), csv: true, lang: "es", title: "Informe de facturación", subtitle: description, file_name: `informe-facturacion-${day}.csv` });
    assert.equal(typeof from, "string");
    assert.equal(await page.getByTestId("report-notice").textContent(), `Documento exportado: /Users/ana/Documents/informe-facturacion-${day}.csv`);
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ export_report: { reject: { code: "export", message: "", detail: "the PDF could not be typeset", retry_after: null, values: null } } }));
    await page.getByTestId("report-export-pdf").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="report-notice"]')?.dataset.tone === "error");
    assert.match(await page.getByTestId("report-notice").textContent(), /the PDF could not be typeset/);
    assert.equal((await calls("export_report")).at(-1).args.req.file_name, `informe-facturacion-${day}.pdf`);
    // A cancelled save dialog says nothing.
    await page.evaluate(() => window.__QUORVEL_MOCK__.script({ export_report: { value: null } }));
    await page.getByTestId("report-notice").locator("button").click();
    await page.getByTestId("report-export-csv").click();
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "export_report").length === 3);
    await page.waitForFunction(() => !document.querySelector('[data-testid="report-export-csv"]').disabled);
    assert.equal(await page.getByTestId("report-notice").count(), 0);
    await context.close();
  });

  test("with two currencies the chart shows the larger twelve-month total and names it", async () => {
    const { page, context } = await openReports({
      script: () => ({
        report_totals: (args) =>
          args.ranges.map((_, i) => ({ key: "total", label_es: "Total", label_en: "Total", duration_s: 0, amounts: i === 11 ? { USD: 50000, EUR: 30000 } : i === 10 ? { EUR: 40000 } : {}, billed_minutes: 60, sessions: i >= 10 ? 1 : 0 })),
      }),
    });
    await page.getByTestId("report-chart").waitFor();
    assert.equal(await page.getByTestId("report-chart").getAttribute("data-currency"), "EUR");
    assert.equal(await page.getByTestId("report-chart-note").textContent(), "Últimos 12 meses · en EUR");
    assert.equal(await page.getByTestId("report-bar").nth(11).getAttribute("data-cents"), "30000");
    await context.close();
  });

  test("twelve empty months say so, and a failed report shows its error", async () => {
    const { page, context } = await openMock(browser, {
      script: (r) => ({ report_totals: (args) => args.ranges.map(() => ({ key: "total", label_es: "Total", label_en: "Total", sessions: 0, duration_s: 0, billed_minutes: 0, amounts: {} })), report: { reject: r } }),
      arg: { code: "database", message: "", detail: null, retry_after: null, values: null },
    });
    await page.getByTestId("nav-reports").click();
    await page.getByTestId("report-no-months").waitFor();
    await page.getByTestId("report-error").waitFor();
    assert.match(await page.getByTestId("report-error").textContent(), /base de datos/i);
    await context.close();
  });
});
