// The rows of the work-type table as the user edits them, and what a row sends when saved.
import type { RevisionTypeInput } from "../api/commands";
import type { Pricing, RevisionType } from "../api/schemas";
import { parseMoneyInput } from "../lib/format";

/** The increments offered, in minutes. */
export const INCREMENTS = [1, 5, 6, 10, 15, 30, 60] as const;

export interface RateRow {
  /** A stored type's id; a new row has a key of its own and no id. */
  id: string | null;
  key: string;
  name_es: string;
  name_en: string;
  pricing: Pricing;
  /** The rate as typed; a stored rate is shown with two decimals. */
  rate: string;
  active: boolean;
}

export function rateText(cents: number): string {
  return (cents / 100).toFixed(2);
}

export function rowOf(type: RevisionType): RateRow {
  return {
    id: type.id,
    key: type.id,
    name_es: type.name_es,
    name_en: type.name_en,
    pricing: type.pricing,
    rate: rateText(type.rate_cents),
    active: type.active ?? true,
  };
}

export function newRow(key: string): RateRow {
  return { id: null, key, name_es: "", name_en: "", pricing: "hourly", rate: "0.00", active: true };
}

/** Whether the row differs from the stored type (a new row always does). */
export function rowChanged(row: RateRow, stored: RevisionType | undefined): boolean {
  if (!stored) return true;
  const was = rowOf(stored);
  return (
    row.name_es !== was.name_es ||
    row.name_en !== was.name_en ||
    row.pricing !== was.pricing ||
    row.active !== was.active ||
    parseMoneyInput(row.rate) !== stored.rate_cents
  );
}

/** The save of a row, or the text key of its fault when its rate is no amount. */
export function rowInput(row: RateRow): { input: RevisionTypeInput } | { problem: string } {
  const cents = parseMoneyInput(row.rate);
  if (cents === null) return { problem: "rates.invalidRate" };
  return {
    input: {
      id: row.id,
      name_es: row.name_es.trim(),
      name_en: row.name_en.trim(),
      pricing: row.pricing,
      rate_cents: cents,
      active: row.active,
    },
  };
}

/**
 * The table after the stored types were read again: each stored row anew, except the rows in
 * `edited` (typed into and not saved), which keep what the user typed; unsaved new rows stay below.
 */
export function reloadRows(current: RateRow[], stored: RevisionType[], edited: ReadonlySet<string>): RateRow[] {
  const typed = new Map(current.filter((r) => edited.has(r.key)).map((r) => [r.key, r]));
  return [...stored.map((ty) => typed.get(ty.id) ?? rowOf(ty)), ...current.filter((r) => r.id === null)];
}
