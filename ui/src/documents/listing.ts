// Filtering and sorting of the documents list.
import type { DocumentSummary } from "../api/schemas";
import { inPeriod, wordsMatch, type ListPeriod } from "../lib/listing";
import { compareTitles } from "./text";

export type FieldsFilter = "any" | "missing" | "complete";
export type PeriodFilter = ListPeriod;
export type DocumentSort = "recent" | "oldest" | "title";

export interface ListOptions {
  query: string;
  /** The back end's matches for `query`, when its answer has come. */
  found: ReadonlySet<string> | null;
  fields: FieldsFilter;
  period: PeriodFilter;
  sort: DocumentSort;
  lang: string;
  now: Date;
}

export function shownDocuments(rows: DocumentSummary[], o: ListOptions): DocumentSummary[] {
  const shown = rows.filter(
    (row) =>
      (wordsMatch(row.title, o.query) || (o.found?.has(row.id) ?? false)) &&
      (o.fields === "any" || (o.fields === "missing") === row.missing_fields.length > 0) &&
      inPeriod(row.updated_at, o.period, o.now.getTime()),
  );
  if (o.sort === "oldest") return shown.sort((a, b) => Date.parse(a.updated_at) - Date.parse(b.updated_at));
  if (o.sort === "title") return shown.sort((a, b) => compareTitles(a.title, b.title, o.lang));
  return shown;
}
