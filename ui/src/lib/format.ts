// Number, money, duration, size and date formats shared by every view.
import { currentLanguage, localeTag } from "../i18n";

const supportedCurrencies: Set<string> | null = (() => {
  try {
    const list = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.("currency");
    return list ? new Set(list) : null;
  } catch {
    return null;
  }
})();

function isCurrency(code: string): boolean {
  if (!/^[A-Z]{3}$/.test(code)) return false;
  return supportedCurrencies ? supportedCurrencies.has(code) : true;
}

/** Whole cents in the locale's currency format; an unknown code gives "12.50 XYZ". */
export function formatMoney(cents: number, currency: string, lang: string = currentLanguage()): string {
  const amount = cents / 100;
  if (isCurrency(currency)) {
    try {
      return new Intl.NumberFormat(localeTag(lang), { style: "currency", currency }).format(amount);
    } catch {
      // falls through to the plain form
    }
  }
  return `${amount.toFixed(2)} ${currency}`;
}

/**
 * Reads a typed amount as whole cents, or null when it gives no value.
 * Only digits, "." and "," count; the last separator is the decimal one when
 * at most two characters follow it, otherwise every separator is a thousands
 * separator.
 */
export function parseMoneyInput(input: string): number | null {
  const kept = input.replace(/[^0-9.,]/g, "");
  if (kept === "") return null;
  const last = Math.max(kept.lastIndexOf("."), kept.lastIndexOf(","));
  let plain: string;
  if (last >= 0 && kept.length - last - 1 <= 2) {
    plain = kept.slice(0, last).replace(/[.,]/g, "") + "." + kept.slice(last + 1);
  } else {
    plain = kept.replace(/[.,]/g, "");
  }
  const value = Number(plain);
  if (plain === "." || !Number.isFinite(value)) return null;
  const cents = Math.round(value * 100);
  return Number.isFinite(cents) ? cents : null;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Whole seconds as h:mm:ss (negative as 0). */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** Billed minutes: "1 h 02 min" from one hour on, else "45 min". */
export function formatBilledMinutes(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  if (m >= 60) return `${Math.floor(m / 60)} h ${two(m % 60)} min`;
  return `${m} min`;
}

/**
 * Worked seconds: "< 1 min" under a minute, else the billed-minutes form of the started minutes,
 * (s + 59) / 60 rounded down, the back end's rule for the report files.
 */
export function formatWorkedSeconds(seconds: number): string {
  if (seconds < 60) return "< 1 min";
  return formatBilledMinutes(Math.floor((seconds + 59) / 60));
}

/** A wait: "45 s" under a minute, else minutes rounded up ("2 min", "1 h 05 min"). */
export function formatWait(seconds: number): string {
  const s = Math.max(1, Math.round(seconds));
  if (s < 60) return `${s} s`;
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return `${minutes} min`;
  return formatBilledMinutes(minutes);
}

/** Sizes in binary units: "512 B", "12 KB", "3.4 MB", "5.00 GB". */
export function formatSize(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${(bytes / k).toFixed(0)} KB`;
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`;
  return `${(bytes / (k * k * k)).toFixed(2)} GB`;
}

/** Reads a stored instant or a YYYY-MM-DD date (taken as a local calendar date). */
export function parseDate(value: string | Date): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function dateWith(value: string | Date, options: Intl.DateTimeFormatOptions, lang: string): string {
  const date = parseDate(value);
  if (!date) return typeof value === "string" ? value : "";
  return new Intl.DateTimeFormat(localeTag(lang), options).format(date);
}

/** Numeric day, short month name and numeric year. */
export function formatShortDate(value: string | Date, lang: string = currentLanguage()): string {
  return dateWith(value, { day: "numeric", month: "short", year: "numeric" }, lang);
}

/** The short date with the hour and two-digit minute. */
export function formatDateTime(value: string | Date, lang: string = currentLanguage()): string {
  return dateWith(value, { day: "numeric", month: "short", year: "numeric", hour: "numeric", minute: "2-digit" }, lang);
}

/** Numeric day, full month name and numeric year, as documents write dates. */
export function formatDocumentDate(value: string | Date, lang: string = currentLanguage()): string {
  return dateWith(value, { day: "numeric", month: "long", year: "numeric" }, lang);
}

/** A record's name in the page language. */
export function nameByLanguage(record: { name_es?: string | null; name_en?: string | null }, lang: string = currentLanguage()): string {
  return (lang.startsWith("en") ? record.name_en : record.name_es) ?? "";
}

/** A session line's work-type name in the page language, "—" when absent. */
export function lineTypeName(
  line: { revision_type_name_es?: string | null; revision_type_name_en?: string | null },
  lang: string = currentLanguage(),
): string {
  const name = lang.startsWith("en") ? line.revision_type_name_en : line.revision_type_name_es;
  return name ? name : "—";
}

/** A stored date (YYYY-MM-DD) as the page's language writes it: dd/mm/yyyy or mm/dd/yyyy. */
export function dateFieldText(iso: string, lang: string = currentLanguage()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!m) return iso;
  const [, y, mo, d] = m;
  return lang === "en" ? `${mo}/${d}/${y}` : `${d}/${mo}/${y}`;
}

/** A typed date in the page language's order (or YYYY-MM-DD) as YYYY-MM-DD; null when it is no date. */
export function parseDateField(text: string, lang: string = currentLanguage()): string | null {
  const v = text.trim();
  let y: number, mo: number, d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(v);
  const local = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(v);
  if (iso) [y, mo, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else if (local) {
    const [a, b] = [Number(local[1]), Number(local[2])];
    [y, mo, d] = lang === "en" ? [Number(local[3]), a, b] : [Number(local[3]), b, a];
  } else return null;
  const date = new Date(Date.UTC(y, mo - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return null;
  return `${String(y).padStart(4, "0")}-${String(mo).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}
