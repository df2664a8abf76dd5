// The pure rules of the research views: place and court names and order, the citation text,
// opinion tab labels, the usage line, the local sorts and the quote limits.
import type { CategoryEntry, CourtGroup, DocketHit, OpinionHit, RecapDoc, ResearchCategories, UsageReport, UsageRow } from "../api/schemas";
import { localeTag, type Language } from "../i18n";

export type CategoryGroup = { id: string; es: string; en: string; categories: CategoryEntry[] };

/** Whether a hit is a decision (it has a cluster id) rather than a docket. */
export function isDecision(hit: OpinionHit | DocketHit): hit is OpinionHit {
  return "cluster_id" in hit && typeof hit.cluster_id === "string";
}

/** The kind of search the form sends. */
export type SearchKind = "opinions" | "recap";
export const SERVICE_ORDERS = ["relevance", "newest", "oldest", "most_cited", "least_cited"] as const;
export type ServiceOrder = (typeof SERVICE_ORDERS)[number];
export type LocalOrder = "court" | "name";
export type Order = ServiceOrder | LocalOrder;

/** The orders offered in a mode: the case-law mode adds the two citation orders. */
export function ordersOf(kind: SearchKind): Order[] {
  return kind === "opinions" ? [...SERVICE_ORDERS, "court", "name"] : ["relevance", "newest", "oldest", "court", "name"];
}

export function isLocalOrder(order: Order): order is LocalOrder {
  return order === "court" || order === "name";
}

/** The order the service is asked for: a local sort keeps the previous service order. */
export function serviceOrder(chosen: Order, previous: ServiceOrder): ServiceOrder {
  return isLocalOrder(chosen) ? previous : chosen;
}

export type SearchForm = {
  kind: SearchKind;
  q: string;
  caseName: string;
  docketNumber: string;
  citation: string;
  courts: string[];
  categories: string[];
  filedAfter: string;
  filedBefore: string;
  order: ServiceOrder;
};

const orNull = (value: string) => (value.trim() === "" ? null : value.trim());

/** The `params` of `research_search` for the form; `cursor` asks for the page after it. */
export function searchParams(form: SearchForm, cursor: string | null) {
  return {
    kind: form.kind,
    q: form.q,
    case_name: orNull(form.caseName),
    docket_number: orNull(form.docketNumber),
    citation: form.kind === "opinions" ? orNull(form.citation) : null,
    courts: form.courts,
    categories: form.kind === "opinions" ? form.categories : [],
    filed_after: orNull(form.filedAfter),
    filed_before: orNull(form.filedBefore),
    order: form.order,
    cursor,
  };
}

// Place names that the Spanish page shows in Spanish.
const PLACES_ES: Record<string, string> = {
  "New York": "Nueva York",
  "Virgin Islands": "Islas Vírgenes",
  "New Jersey": "Nueva Jersey",
  "New Mexico": "Nuevo México",
  "New Hampshire": "Nuevo Hampshire",
  "North Carolina": "Carolina del Norte",
  "South Carolina": "Carolina del Sur",
  "North Dakota": "Dakota del Norte",
  "South Dakota": "Dakota del Sur",
  "West Virginia": "Virginia Occidental",
  Pennsylvania: "Pensilvania",
  Hawaii: "Hawái",
  Louisiana: "Luisiana",
  "American Samoa": "Samoa Estadounidense",
  "Northern Mariana Islands": "Islas Marianas del Norte",
  "Dakota Territory": "Territorio de Dakota",
  "District of Columbia": "Distrito de Columbia",
  "Washington D.C.": "Washington D. C.",
  Mississippi: "Misisipi",
  Michigan: "Míchigan",
  Oregon: "Oregón",
  Missouri: "Misuri",
  England: "Inglaterra",
  Panama: "Panamá",
  Philippines: "Filipinas",
};

const COURTS_ES: Record<string, string> = {
  prsupreme: "Tribunal Supremo de Puerto Rico",
  prapp: "Tribunal de Apelaciones de Puerto Rico",
  prd: "Tribunal de Distrito de EE. UU. para el Distrito de Puerto Rico",
  prb: "Tribunal de Quiebras de EE. UU. para el Distrito de Puerto Rico",
  ca1: "Tribunal de Apelaciones de EE. UU. para el Primer Circuito",
  scotus: "Tribunal Supremo de los Estados Unidos",
};

export const PUERTO_RICO = "Puerto Rico";

export function placeName(key: string, lang: Language, t: (key: string) => string): string {
  if (key === "federal") return t("research.federalGroup");
  if (key === "other") return t("research.otherGroup");
  return lang === "es" ? (PLACES_ES[key] ?? key) : key;
}

export function courtName(court: { id: string; name: string }, lang: Language): string {
  return lang === "es" ? (COURTS_ES[court.id] ?? court.name) : court.name;
}

/**
 * Places in the order the picker lists them: in Spanish Puerto Rico, federal, the other places by
 * name and other courts last; in English federal, every other place by name, other courts last.
 */
export function orderedPlaces(places: CourtGroup[], lang: Language, t: (key: string) => string): CourtGroup[] {
  const collator = new Intl.Collator(localeTag(lang));
  const rank = (key: string) => {
    if (key === "other") return 3;
    if (key === "federal") return lang === "es" ? 1 : 0;
    if (key === PUERTO_RICO && lang === "es") return 0;
    return 2;
  };
  return [...places].sort((a, b) => rank(a.key) - rank(b.key) || collator.compare(placeName(a.key, lang, t), placeName(b.key, lang, t)));
}

/** The places a filter text keeps: its shown name or one of its court names holds the text. */
export function filterPlaces(places: CourtGroup[], filter: string, lang: Language, t: (key: string) => string): CourtGroup[] {
  const q = filter.trim().toLowerCase();
  if (!q) return places;
  return places.filter(
    (p) => placeName(p.key, lang, t).toLowerCase().includes(q) || p.courts.some((c) => courtName(c, lang).toLowerCase().includes(q)),
  );
}

/** How many of a place's courts are chosen: "all", "some" or "none". */
export function placeState(place: CourtGroup, chosen: ReadonlySet<string>): "all" | "some" | "none" {
  const n = place.courts.filter((c) => chosen.has(c.id)).length;
  return n === 0 ? "none" : n === place.courts.length ? "all" : "some";
}

/** The category list grouped in the order of the groups. */
export function categoryGroups(answer: ResearchCategories): CategoryGroup[] {
  const [categories, groups] = answer;
  return groups.map(([id, es, en]) => ({ id, es, en, categories: categories.filter((c) => c.group === id) }));
}

/** The year of a YYYY-MM-DD date, or null. */
function yearOf(date: string | null | undefined): string | null {
  const m = /^(\d{4})/.exec(date ?? "");
  return m ? m[1]! : null;
}

/** The citation text of a decision that "research.copyCitation" writes. */
export function citationText(hit: Pick<OpinionHit, "case_name" | "citations" | "docket_number" | "court_citation" | "court" | "date_filed">): string {
  let out = hit.case_name;
  if (hit.citations.length > 0) out += ", " + hit.citations.join(", ");
  else if (hit.docket_number) out += ", No. " + hit.docket_number;
  const where = hit.court_citation || hit.court || "";
  const year = yearOf(hit.date_filed);
  const paren = [where, year].filter(Boolean).join(" ");
  if (paren) out += ` (${paren})`;
  return out;
}

/** The citation text of a saved docket: title, "No. " and docket number, court. */
export function docketCitationText(item: { title: string; docket_number: string | null; court: string | null }): string {
  return [item.title, item.docket_number ? "No. " + item.docket_number : null, item.court].filter(Boolean).join(", ");
}

const OPINION_KINDS = new Set([
  "combined", "unanimous", "lead", "plurality", "concurrence", "concurrenceinpart", "dissent", "addendum",
  "remittitur", "rehearing", "onthemerits", "onmotiontostrike", "trialcourt",
]);

/** The label of an opinion's tab: its kind's name, else "Opinion n", with the author when known. */
export function opinionLabel(opinion: { kind: string; author?: string | null }, index: number, t: (key: string, v?: Record<string, unknown>) => string): string {
  const kind = opinion.kind.replace(/^\d+/, "");
  const name = !opinion.kind
    ? t("research.opinionN", { n: index + 1 })
    : t("research.opinionKinds." + (OPINION_KINDS.has(kind) ? kind : "other"));
  return opinion.author ? `${name} · ${opinion.author}` : name;
}

/** Results sorted on the page by the court's shown name or the case name; others keep the service order. */
export function sortLocally<T extends { case_name: string; court: string; court_id: string }>(rows: T[], order: Order, lang: Language): T[] {
  if (!isLocalOrder(order)) return rows;
  const collator = new Intl.Collator(localeTag(lang), { sensitivity: "base" });
  const key = (r: T) => (order === "name" ? r.case_name : courtName({ id: r.court_id, name: r.court }, lang));
  return [...rows].sort((a, b) => collator.compare(key(a), key(b)));
}

export const QUOTE_MIN = 3;
export const QUOTE_MAX = 20_000;
const PREVIEW = 140;

/** The quote a selection gives: trimmed and cut to 20,000 characters; null below 3 characters. */
export function quoteOf(selection: string): string | null {
  const trimmed = selection.trim();
  if ([...trimmed].length < QUOTE_MIN) return null;
  return [...trimmed].slice(0, QUOTE_MAX).join("");
}

export function quotePreview(quote: string): string {
  const chars = [...quote];
  return chars.length > PREVIEW ? chars.slice(0, PREVIEW).join("") + "…" : quote;
}

/** The number a filing shows: document, else entry number, else "—", with "-" and a non-zero attachment. */
export function filingNumber(doc: RecapDoc): string {
  const base = doc.document_number || doc.entry_number || "—";
  return doc.attachment_number && doc.attachment_number !== "0" ? `${base}-${doc.attachment_number}` : base;
}

/** The title of an attached filing PDF. */
export function filingTitle(docket: { case_name: string }, doc: RecapDoc): string {
  return docket.case_name + " - " + (doc.description || doc.document_number || doc.id);
}

export type UsageWindow = "minute" | "hour" | "day" | "other";
export function usageWindow(seconds: number): UsageWindow {
  return seconds <= 60 ? "minute" : seconds <= 3600 ? "hour" : seconds <= 86400 ? "day" : "other";
}

/** The usage line's parts: the rows sorted by window, the latest reset of exhausted rows, the pause. */
export function usageSummary(usage: UsageReport): { rows: UsageRow[]; exhaustedUntil: string | null; pausedFor: number | null } {
  const rows = [...usage.rows].sort((a, b) => a.window_seconds - b.window_seconds);
  const resets = rows.filter((r) => r.remaining <= 0).map((r) => r.reset_at ?? "");
  const exhausted = rows.some((r) => r.remaining <= 0);
  const latest = resets.filter(Boolean).sort().pop() ?? null;
  return { rows, exhaustedUntil: exhausted ? latest ?? "" : null, pausedFor: usage.paused_for };
}
