// Filtering and sorting of the documents list.
import type { DocumentRow } from "../api/schemas";
import { compareTitles, titleMatches } from "./text";

export type FieldsFilter = "any" | "missing" | "complete";
export type PeriodFilter = "any" | "7d" | "30d" | "year";
export type DocumentSort = "recent" | "oldest" | "title";

const DAY_MS = 86_400_000;

/** Whether a date passes a period filter; an unreadable date passes only "any". */
export function inPeriod(value: string, period: PeriodFilter, now: Date): boolean {
  if (period === "any") return true;
  const at = Date.parse(value);
  if (Number.isNaN(at)) return false;
  if (period === "year") return new Date(at).getFullYear() === now.getFullYear();
  return at >= now.getTime() - (period === "7d" ? 7 : 30) * DAY_MS;
}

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

export function shownDocuments(rows: DocumentRow[], o: ListOptions): DocumentRow[] {
  const shown = rows.filter(
    (row) =>
      (titleMatches(row.title, o.query) || (o.found?.has(row.id) ?? false)) &&
      (o.fields === "any" || (o.fields === "missing") === row.missing_fields.length > 0) &&
      inPeriod(row.updated_at, o.period, o.now),
  );
  if (o.sort === "oldest") return shown.sort((a, b) => Date.parse(a.updated_at) - Date.parse(b.updated_at));
  if (o.sort === "title") return shown.sort((a, b) => compareTitles(a.title, b.title, o.lang));
  return shown;
}
