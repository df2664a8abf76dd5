import { afterAll, afterEach, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import { barShare, chartCurrency, chartScale, compactAmount } from "./chart";
import { adjustedSums, amountsText, filterDescription, reportFilter, type ReportRow } from "./data";
import { initialCustom, lastTwelveMonths, monthChoice, periodOf, rfc3339 } from "./periods";

// The local calendar of these cases: New York, with its change to summer time on 10 March 2024.
const savedTz = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  process.env.TZ = savedTz;
});
afterEach(() => {
  applyLanguage("es");
});

const none = { start: "", end: "" };
const range = (p: { from: Date; to: Date } | null) => (p ? [rfc3339(p.from), rfc3339(p.to)] : null);

describe("periods", () => {
  const now = new Date(2024, 2, 15, 12, 0); // 15 March 2024, local
  it.each([
    ["this_month", ["2024-03-01T05:00:00Z", "2024-04-01T04:00:00Z"]],
    ["last_month", ["2024-02-01T05:00:00Z", "2024-03-01T05:00:00Z"]],
    ["this_year", ["2024-01-01T05:00:00Z", "2025-01-01T05:00:00Z"]],
    ["last_year", ["2023-01-01T05:00:00Z", "2024-01-01T05:00:00Z"]],
  ] as const)("%s runs from local midnight to local midnight, in UTC", (preset, expected) => {
    expect(range(periodOf(preset, now, none))).toEqual(expected);
  });

  it.each([
    [{ start: "2024-03-01", end: "2024-03-31" }, ["2024-03-01T05:00:00Z", "2024-04-01T04:00:00Z"]],
    [{ start: "2024-03-10", end: "2024-03-10" }, ["2024-03-10T05:00:00Z", "2024-03-11T04:00:00Z"]],
    [{ start: "2024-12-31", end: "2024-12-31" }, ["2024-12-31T05:00:00Z", "2025-01-01T05:00:00Z"]],
    [{ start: "2024-02-28", end: "2024-02-29" }, ["2024-02-28T05:00:00Z", "2024-03-01T05:00:00Z"]],
  ])("a custom period %o ends at the next local midnight after its end date", (custom, expected) => {
    expect(range(periodOf("custom", now, custom))).toEqual(expected);
  });

  it.each([
    { start: "2024-03-31", end: "2024-03-01" },
    { start: "", end: "2024-03-01" },
    { start: "2024-03-01", end: "" },
    { start: "2024-02-30", end: "2024-03-01" },
  ])("a custom period %o is no period, so no filter is sent", (custom) => {
    expect(periodOf("custom", now, custom)).toBeNull();
  });

  it("starts the custom dates at the first and last day of the current month", () => {
    expect(initialCustom(new Date(2024, 1, 10))).toEqual({ start: "2024-02-01", end: "2024-02-29" });
  });

  it("puts the filter's bounds, client, case and types into the filter", () => {
    const p = periodOf("custom", now, { start: "2024-03-01", end: "2024-03-31" })!;
    expect(reportFilter(p, "a1", "general", ["consultation"])).toEqual({
      from: "2024-03-01T05:00:00Z",
      to: "2024-04-01T04:00:00Z",
      archive_id: "a1",
      case_id: "general",
      revision_type_ids: ["consultation"],
    });
  });
});

describe("the twelve months", () => {
  const now = new Date(2024, 2, 15);
  const months = lastTwelveMonths(now);

  it("end with the current month, each from its first day to the next month's", () => {
    expect(months.map((m) => m.key)).toEqual([
      "2023-04", "2023-05", "2023-06", "2023-07", "2023-08", "2023-09", "2023-10", "2023-11", "2023-12", "2024-01", "2024-02", "2024-03",
    ]);
    expect(range(months[11]!)).toEqual(["2024-03-01T05:00:00Z", "2024-04-01T04:00:00Z"]);
    expect(range(months[0]!)).toEqual(["2023-04-01T04:00:00Z", "2023-05-01T04:00:00Z"]);
  });

  it("select the presets of this and last month and a custom period for the others", () => {
    expect(monthChoice(months[11]!, now)).toEqual({ preset: "this_month" });
    expect(monthChoice(months[10]!, now)).toEqual({ preset: "last_month" });
    expect(monthChoice(months[9]!, now)).toEqual({ preset: "custom", custom: { start: "2024-01-01", end: "2024-01-31" } });
    expect(monthChoice(months[0]!, now)).toEqual({ preset: "custom", custom: { start: "2023-04-01", end: "2023-04-30" } });
  });
});

describe("the chart", () => {
  it.each([
    [123456, [0, 1000, 2000]],
    [100000, [0, 500, 1000]],
    [200001, [0, 2000, 4000]],
    [45000, [0, 250, 500]],
    [2000, [0, 10, 20]],
    [150, [0, 1, 2]],
    [98_765_432, [0, 500_000, 1_000_000]],
  ])("a largest month of %i cents gives the ticks %o", (cents, ticks) => {
    expect(chartScale(cents).ticks).toEqual(ticks);
  });

  it("has only the tick 0 and the top 1 without a positive month", () => {
    expect(chartScale(0)).toEqual({ ticks: [0], top: 1 });
    expect(chartScale(-500)).toEqual({ ticks: [0], top: 1 });
    expect(barShare(0, chartScale(0))).toBe(0);
  });

  it("sizes a bar as its share of the top tick", () => {
    const scale = chartScale(123456);
    expect(barShare(123456, scale)).toBeCloseTo(0.6173, 4);
    expect(barShare(-100, scale)).toBe(0);
  });

  it.each([
    ["es", [0, 1000, 2000], ["$0", "$1K", "$2K"]],
    ["en", [0, 1000, 2000], ["$0", "$1K", "$2K"]],
    ["en", [0, 2500, 5000], ["$0", "$2.5K", "$5K"]],
    ["en", [0, 25000, 50000], ["$0", "$25K", "$50K"]],
    ["en", [0, 500000, 1000000], ["$0", "$500K", "$1M"]],
    ["en", [250, 1500000, -1200], ["$250", "$1.5M", "-$1.2K"]],
    ["es", [2500, 12345], ["$2.5K", "$12K"]],
  ] as const)("writes the tick labels of %s %o as %o", (lang, values, labels) => {
    expect(values.map((v) => compactAmount(v, "USD", lang))).toEqual(labels);
  });

  it("writes the euro with its sign and an unknown code as the code", () => {
    expect(compactAmount(1000, "EUR", "en")).toBe("€1K");
  });

  it("shows the currency with the largest twelve-month sum and notes that there are several", () => {
    expect(chartCurrency([{ USD: 5000 }, { EUR: 3000 }, { EUR: 4000, USD: 1000 }])).toEqual({ currency: "EUR", several: true });
    expect(chartCurrency([{ USD: 5000 }, {}])).toEqual({ currency: "USD", several: false });
    expect(chartCurrency([{}, {}])).toEqual({ currency: "USD", several: false });
  });
});

describe("texts of the report", () => {
  const row = (amount: number, byRate: number, currency = "USD") =>
    ({ amount_cents: amount, rate_amount_cents: byRate, currency }) as unknown as ReportRow;

  it.each([
    ["one 500 less, one 1000 more", [row(9500, 10000), row(21000, 20000), row(5000, 5000)], 2, "+$5.00"],
    ["they cancel out", [row(9500, 10000), row(10500, 10000)], 2, "$0.00"],
    ["one less", [row(9500, 10000)], 1, "\u2212$5.00"],
    ["two currencies", [row(9000, 10000, "USD"), row(11000, 10000, "EUR")], 2, "+€10.00 + \u2212$10.00"],
    ["none differ", [row(100, 100)], 0, ""],
  ])("the adjusted sum when %s", (_, rows, count, textOut) => {
    applyLanguage("en");
    expect(adjustedSums(rows, "en")).toEqual({ count, text: textOut });
  });

  it("joins amounts with + and shows 0 in USD when there are none", () => {
    expect(amountsText({ USD: 12345, EUR: 500 }, "en")).toBe("€5.00 + $123.45");
    expect(amountsText({}, "en")).toBe("$0.00");
  });

  it("describes the filter with the last day of the period", () => {
    const p = periodOf("custom", new Date(2024, 2, 15), { start: "2024-03-01", end: "2024-03-31" })!;
    expect(filterDescription({ client: "Ana Ruiz", caseLabel: "#2 Desahucio", types: ["Consultation", "Drafting"], period: p }, "en")).toBe(
      "Ana Ruiz · #2 Desahucio · Consultation, Drafting · Mar 1, 2024 – Mar 31, 2024",
    );
    expect(filterDescription({ client: "Todos los clientes", caseLabel: null, types: [], period: p }, "es")).toBe(
      "Todos los clientes · 1 mar 2024 – 31 mar 2024",
    );
  });
});
