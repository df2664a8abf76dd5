import { describe, expect, it } from "vitest";
import type { DocumentSummary } from "../api/schemas";
import { inPeriod } from "../lib/listing";
import { shownDocuments, type ListOptions } from "./listing";

const row = (id: string, title: string, updated_at: string, missing: string[] = []): DocumentSummary => ({ id, case_id: null, title, template_ref: null, created_at: updated_at, updated_at, revision_count: 1, missing_fields: missing });
const rows = [
  row("a", "Petición de custodia", "2025-06-01T10:00:00Z", ["Ciudad"]),
  row("b", "Contrato 10", "2025-05-10T10:00:00Z"),
  row("c", "contrato 9", "2024-12-30T10:00:00Z"),
];
const base: ListOptions = { query: "", found: null, fields: "any", period: "any", sort: "recent", lang: "es", now: new Date("2025-06-02T12:00:00Z") };
const ids = (o: Partial<ListOptions>) => shownDocuments(rows, { ...base, ...o }).map((r) => r.id);

describe("documents list", () => {
  it.each<[string, Partial<ListOptions>, string[]]>([
    ["everything in the back end's order", {}, ["a", "b", "c"]],
    ["accent-folded title words", { query: "peticion CUSTODIA" }, ["a"]],
    ["a body match from the back end", { query: "pensión", found: new Set(["b"]) }, ["b"]],
    ["fields missing", { fields: "missing" }, ["a"]],
    ["fields complete", { fields: "complete" }, ["b", "c"]],
    ["last 7 days", { period: "7d" }, ["a"]],
    ["last 30 days", { period: "30d" }, ["a", "b"]],
    ["this year", { period: "year" }, ["a", "b"]],
    ["oldest first", { sort: "oldest" }, ["c", "b", "a"]],
    ["titles ignoring case, numbers by value", { sort: "title" }, ["c", "b", "a"]],
  ])("%s", (_name, o, expected) => expect(ids(o)).toEqual(expected));

  it("an unreadable date passes only 'any'", () => {
    expect(inPeriod("someday", "any", base.now.getTime())).toBe(true);
    expect(inPeriod("someday", "year", base.now.getTime())).toBe(false);
  });
});
