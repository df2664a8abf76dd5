// The report's periods on the local calendar, and their bounds as the back end reads them.

export const PRESETS = ["this_month", "last_month", "this_year", "last_year", "custom"] as const;
export type Preset = (typeof PRESETS)[number];

/** A half-open range of local instants. */
export interface Period {
  from: Date;
  to: Date;
}

/** The custom dates as the date entries hold them (YYYY-MM-DD, "" when empty). */
export interface CustomDates {
  start: string;
  end: string;
}

const two = (n: number) => String(n).padStart(2, "0");

/** A local calendar date as YYYY-MM-DD. */
export function dayText(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Local midnight of a YYYY-MM-DD date; null when it is no date. */
export function localDay(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(y, mo, d);
  date.setFullYear(y);
  if (date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return null;
  return date;
}

/** An instant as RFC 3339 in UTC, whole seconds: "2024-04-01T04:00:00Z". */
export function rfc3339(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, "Z");
}

/** The first and the last day of the current month, where the custom dates start. */
export function initialCustom(now: Date): CustomDates {
  return {
    start: dayText(new Date(now.getFullYear(), now.getMonth(), 1)),
    end: dayText(new Date(now.getFullYear(), now.getMonth() + 1, 0)),
  };
}

/** The period of a preset; a custom one with a missing date or its end before its start is null. */
export function periodOf(preset: Preset, now: Date, custom: CustomDates): Period | null {
  const y = now.getFullYear();
  const m = now.getMonth();
  switch (preset) {
    case "this_month":
      return { from: new Date(y, m, 1), to: new Date(y, m + 1, 1) };
    case "last_month":
      return { from: new Date(y, m - 1, 1), to: new Date(y, m, 1) };
    case "this_year":
      return { from: new Date(y, 0, 1), to: new Date(y + 1, 0, 1) };
    case "last_year":
      return { from: new Date(y - 1, 0, 1), to: new Date(y, 0, 1) };
    case "custom": {
      const start = localDay(custom.start);
      const end = localDay(custom.end);
      if (!start || !end || end < start) return null;
      return { from: start, to: new Date(end.getFullYear(), end.getMonth(), end.getDate() + 1) };
    }
  }
}

export interface Month {
  /** YYYY-MM */
  key: string;
  from: Date;
  to: Date;
}

/** The twelve calendar months ending with the current one, oldest first. */
export function lastTwelveMonths(now: Date): Month[] {
  const out: Month[] = [];
  for (let i = 11; i >= 0; i--) {
    const from = new Date(now.getFullYear(), now.getMonth() - i, 1);
    const to = new Date(from.getFullYear(), from.getMonth() + 1, 1);
    out.push({ key: `${from.getFullYear()}-${two(from.getMonth() + 1)}`, from, to });
  }
  return out;
}

export function samePeriod(a: Period | null, b: Period | null): boolean {
  return !!a && !!b && a.from.getTime() === b.from.getTime() && a.to.getTime() === b.to.getTime();
}

/** The period choice that selects a month: a preset when it is one, else the custom dates. */
export function monthChoice(month: Month, now: Date): { preset: Preset; custom?: CustomDates } {
  const none = { start: "", end: "" };
  if (samePeriod(month, periodOf("this_month", now, none))) return { preset: "this_month" };
  if (samePeriod(month, periodOf("last_month", now, none))) return { preset: "last_month" };
  const last = new Date(month.to.getFullYear(), month.to.getMonth(), month.to.getDate() - 1);
  return { preset: "custom", custom: { start: dayText(month.from), end: dayText(last) } };
}
