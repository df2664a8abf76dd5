// Rules shared by the searchable lists: accent-folded word search and the date period filter.

/** Unicode decomposition, combining marks removed, lower case. */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

/** True when every folded word of the query occurs in the folded text; a blank query matches everything. */
export function wordsMatch(text: string, query: string): boolean {
  const folded = foldText(text);
  return foldText(query)
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => folded.includes(word));
}

export type ListPeriod = "any" | "7d" | "30d" | "year";

const DAY_MS = 86_400_000;

/** Whether a date passes a period filter; an unreadable date passes only "any". */
export function inPeriod(iso: string, period: ListPeriod, now: number = Date.now()): boolean {
  if (period === "any") return true;
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return false;
  if (period === "year") return new Date(at).getFullYear() === new Date(now).getFullYear();
  return now - at <= (period === "7d" ? 7 : 30) * DAY_MS;
}
