import { describe, expect, test } from "vitest";
import type { RecapDoc } from "../api/schemas";
import { text } from "../i18n";
import {
  citationText,
  filingNumber,
  opinionLabel,
  orderedPlaces,
  quoteOf,
  quotePreview,
  searchParams,
  serviceOrder,
  sortLocally,
  usageSummary,
  usageWindow,
  type SearchForm,
} from "./model";

const t = (key: string, values?: Record<string, unknown>) => text(key, values);

describe("citation text", () => {
  const base = { case_name: "Pueblo v. Rivera", citations: [] as string[], docket_number: null as string | null, court_citation: null as string | null, court: "", date_filed: null as string | null };
  test.each([
    [{ citations: ["2019 TSPR 45", "201 DPR 812"], court_citation: "P.R.", date_filed: "2019-03-14" }, "Pueblo v. Rivera, 2019 TSPR 45, 201 DPR 812 (P.R. 2019)"],
    [{ docket_number: "CC-2018-1", court: "Supreme Court of Puerto Rico" }, "Pueblo v. Rivera, No. CC-2018-1 (Supreme Court of Puerto Rico)"],
    [{ date_filed: "2001-01-02" }, "Pueblo v. Rivera (2001)"],
    [{}, "Pueblo v. Rivera"],
  ])("%j", (over, expected) => {
    expect(citationText({ ...base, ...over })).toBe(expected);
  });
});

test("opinion tabs are named by kind without its leading digits, else by number", () => {
  expect(opinionLabel({ kind: "040dissent", author: "Estrella" }, 0, t)).toBe("Opinión disidente · Estrella");
  expect(opinionLabel({ kind: "015unamimous" }, 1, t)).toBe("Otra opinión");
  expect(opinionLabel({ kind: "" }, 2, t)).toBe("Opinión 3");
});

test("filings are numbered by document, entry or a dash, with a non-zero attachment", () => {
  const doc = (over: Partial<RecapDoc>): RecapDoc => ({
    id: "1", entry_number: null, document_number: null, attachment_number: null, description: "", entry_date: null,
    page_count: null, available: false, pdf_path: null, url: null, ...over,
  });
  expect(filingNumber(doc({ document_number: "12", entry_number: "9", attachment_number: "2" }))).toBe("12-2");
  expect(filingNumber(doc({ entry_number: "9", attachment_number: "0" }))).toBe("9");
  expect(filingNumber(doc({}))).toBe("—");
});

test("a quote is trimmed, at least three characters and cut at 20,000; its preview at 140", () => {
  expect(quoteOf("  ab ")).toBeNull();
  expect(quoteOf(" abc ")).toBe("abc");
  expect([...quoteOf("é".repeat(20_005))!].length).toBe(20_000);
  expect(quotePreview("x".repeat(141))).toBe("x".repeat(140) + "…");
  expect(quotePreview("x".repeat(140))).toBe("x".repeat(140));
});

test("a local order keeps the previous service order, and only the loaded rows are sorted", () => {
  expect(serviceOrder("court", "newest")).toBe("newest");
  expect(serviceOrder("oldest", "newest")).toBe("oldest");
  const rows = [
    { case_name: "b", court: "Sigma", court_id: "x" },
    { case_name: "a", court: "Alfa", court_id: "prsupreme" },
  ];
  expect(sortLocally(rows, "relevance", "es")).toBe(rows);
  // In Spanish the Puerto Rico court is sorted by its Spanish name.
  expect(sortLocally(rows, "court", "es").map((r) => r.case_name)).toEqual(["b", "a"]);
  expect(sortLocally(rows, "court", "en").map((r) => r.case_name)).toEqual(["a", "b"]);
  expect(sortLocally(rows, "name", "en").map((r) => r.case_name)).toEqual(["a", "b"]);
});

test("the search parameters leave out blank fields and the case-law fields of the docket mode", () => {
  const form: SearchForm = { kind: "recap", q: " x ", caseName: " ", docketNumber: " 3:22 ", citation: "2024 TSPR 12", courts: ["prd"], categories: ["family"], filedAfter: "2020-01-01", filedBefore: "", order: "newest" };
  expect(searchParams(form, "next")).toEqual({
    kind: "recap", q: " x ", case_name: null, docket_number: "3:22", citation: null, courts: ["prd"], categories: [],
    filed_after: "2020-01-01", filed_before: null, order: "newest", cursor: "next",
  });
});

test("places are ordered by language", () => {
  const places = ["other", "New York", "federal", "Puerto Rico", "Alabama"].map((key) => ({ key, kind: "state" as const, courts: [] }));
  expect(orderedPlaces(places, "es", t).map((p) => p.key)).toEqual(["Puerto Rico", "federal", "Alabama", "New York", "other"]);
  expect(orderedPlaces(places, "en", t).map((p) => p.key)).toEqual(["federal", "Alabama", "New York", "Puerto Rico", "other"]);
});

test("usage rows are sorted by window; exhausted rows give their latest reset", () => {
  expect([60, 3600, 86400, 86401].map(usageWindow)).toEqual(["minute", "hour", "day", "other"]);
  const row = (window_seconds: number, remaining: number, reset_at: string | null) => ({ rate: "", used: 10 - remaining, window_seconds, remaining, limit: 10, reset_at });
  const s = usageSummary({ own_account: true, rows: [row(86400, 0, "2025-06-03T00:00:00Z"), row(60, 0, "2025-06-02T14:01:00Z"), row(3600, 4, null)], membership: null, paused_for: null });
  expect(s.rows.map((r) => r.window_seconds)).toEqual([60, 3600, 86400]);
  expect(s.exhaustedUntil).toBe("2025-06-03T00:00:00Z");
  expect(usageSummary({ own_account: true, rows: [row(60, 1, null)], membership: null, paused_for: 5 }).exhaustedUntil).toBeNull();
});
