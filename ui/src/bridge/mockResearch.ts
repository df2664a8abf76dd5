// Scripted case-law answers for the mock bridge: a small court catalogue and category list, two
// pages of decisions, a docket with filings, opinions whose cleaned HTML links to another
// decision, and saved research items with quotes kept in memory.
import type { MockScript } from "./mock";

type Item = {
  id: string; archive_id: string; case_id: string | null; kind: "opinion" | "docket"; source_id: string; title: string;
  citation: string | null; court: string | null; court_id: string | null; date_filed: string | null; docket_number: string | null;
  url: string | null; created_at: string; content: unknown;
};
type MockQuote = { id: string; item_id: string; opinion_id: string | null; quote: string; note: string; created_at: string; updated_at: string; notes: { id: string; note: string; created_at: string }[] };

const court = (id: string, name: string, level: string, in_use = true) => ({ id, name, short_name: name, citation: "", level, in_use });

export const MOCK_PLACES = [
  { key: "federal", kind: "federal", courts: [court("scotus", "Supreme Court of the United States", "supreme"), court("ca1", "Court of Appeals for the First Circuit", "appellate"), court("prd", "District Court, D. Puerto Rico", "district"), court("nysd", "District Court, S.D. New York", "district")] },
  { key: "Florida", kind: "state", courts: [court("fla", "Supreme Court of Florida", "supreme"), court("fladistctapp", "District Court of Appeal of Florida", "appellate")] },
  { key: "New York", kind: "state", courts: [court("ny", "New York Court of Appeals", "supreme"), court("nyappdiv", "Appellate Division of the Supreme Court of New York", "appellate"), court("nysupct", "New York Supreme Court", "trial", false)] },
  { key: "Puerto Rico", kind: "territory", courts: [court("prsupreme", "Supreme Court of Puerto Rico", "supreme"), court("prapp", "Court of Appeals of Puerto Rico", "appellate")] },
  { key: "Virgin Islands", kind: "territory", courts: [court("vi", "Supreme Court of the Virgin Islands", "supreme")] },
  { key: "other", kind: "other", courts: [court("mspb", "Merit Systems Protection Board", "special")] },
];

const CATEGORIES = [
  { id: "family", group: "civil", es: "Familia", en: "Family", terms: ["divorcio"] },
  { id: "contracts", group: "civil", es: "Contratos", en: "Contracts", terms: ["contrato"] },
  { id: "torts", group: "civil", es: "Daños y perjuicios", en: "Torts", terms: ["daños"] },
  { id: "criminal", group: "penal", es: "Penal", en: "Criminal", terms: ["delito"] },
  { id: "labor", group: "labor", es: "Laboral", en: "Labor", terms: ["despido"] },
];
const GROUPS = [["civil", "Civil", "Civil"], ["penal", "Penal", "Criminal"], ["labor", "Laboral", "Labor"]];

const decision = (id: string, name: string, courtId: string, courtName: string, date: string, cites: string[], citeCount: number, snippet: string) => ({
  cluster_id: id, case_name: name, court: courtName, court_id: courtId, court_citation: courtId === "prsupreme" ? "P.R." : null, date_filed: date,
  docket_number: "CC-" + id, citations: cites, cite_count: citeCount, status: "Published", judge: "Oronoz Rodríguez", snippet,
  url: `/opinion/${id}/x/`, opinions: [{ id: "op" + id, kind: "010combined", pdf_path: id === "101" ? "pdf/2019/101.pdf" : null }, ...(id === "101" ? [{ id: "op101d", kind: "040dissent", pdf_path: null }] : [])],
});

export const MOCK_DECISIONS = [
  decision("101", "Pueblo v. Rivera Colón", "prsupreme", "Supreme Court of Puerto Rico", "2019-03-14", ["2019 TSPR 45", "201 DPR 812"], 12, "la <mark>negligencia</mark> del patrono"),
  decision("102", "Acevedo v. Banco Popular", "prapp", "Court of Appeals of Puerto Rico", "2021-06-02", [], 0, "<mark>negligencia</mark> comparada"),
  decision("103", "Zayas v. Municipio de Ponce", "ca1", "Court of Appeals for the First Circuit", "2017-11-20", ["870 F.3d 1"], 3, "the <mark>negligence</mark> claim"),
];
export const MOCK_LINKED = decision("202", "Colón v. Autoridad de Carreteras", "prsupreme", "Supreme Court of Puerto Rico", "2008-09-30", ["2008 TSPR 160"], 40, "");

export const MOCK_DOCKET = {
  docket_id: "9001", case_name: "Méndez v. Cooperativa de Seguros", court: "District Court, D. Puerto Rico", court_id: "prd", docket_number: "3:22-cv-01234",
  date_filed: "2022-05-10", date_terminated: null, nature_of_suit: "Insurance", cause: "28:1332 Diversity", assigned_to: "Aida M. Delgado-Colón",
  url: "/docket/9001/mendez/", more_docs: true,
  documents: [
    { id: "7001", document_number: "1", entry_number: "1", attachment_number: "0", description: "COMPLAINT against Cooperativa", entry_date: "2022-05-10", page_count: 14, available: true, pdf_path: "recap/gov.uscourts.prd.1.0.pdf", url: null },
    { id: "7002", document_number: "12", entry_number: "12", attachment_number: "2", description: "", entry_date: "2022-07-01", page_count: 3, available: true, pdf_path: "recap/gov.uscourts.prd.12.2.pdf", url: null },
    { id: "7003", document_number: null, entry_number: "15", attachment_number: null, description: "MOTION to Dismiss", entry_date: "2022-08-15", page_count: null, available: false, pdf_path: null, url: null },
  ],
};

const OPINION_HTML: Record<string, string> = {
  op101:
    '<h2 id="op-intro">Opinión del Tribunal</h2><p>El deber de diligencia del patrono exige medidas razonables para evitar daños previsibles a sus empleados y a terceros.</p>' +
    '<p>Así lo resolvimos en <a href="#cl-202">Colón v. Autoridad de Carreteras</a>; véase además la <a href="#op-n1">nota 1</a> y <a href="https://example.com/">otra página</a>.</p>' +
    '<p>'.concat("La responsabilidad civil extracontractual surge del artículo 1802 del Código Civil. ".repeat(8), "</p>") +
    '<p id="op-n1">1. La nota al calce explica el criterio de previsibilidad.</p>',
  op101d: "<p>Disiento respetuosamente de la mayoría, pues el expediente no demuestra previsibilidad alguna.</p>",
  op202: "<p>La carretera estaba en mal estado y la Autoridad conocía del peligro desde meses antes del accidente.</p>",
  op9999: "",
};

export function researchMockAnswers(): MockScript {
  let seq = 0;
  const id = () => `0190a1b2-dddd-7000-8000-${String(++seq).padStart(12, "0")}`;
  const now = () => new Date().toISOString();
  let items: Item[] = [];
  const quotes: MockQuote[] = [];
  let token: string | null = null;
  const fail = (code: string, message: string, detail: string | null = null) => ({ code, message, detail, retry_after: null, values: null });
  const row = (i: Item) => {
    const { content: _, ...rest } = i;
    return { ...rest, source: "courtlistener", quote_count: quotes.filter((q) => q.item_id === i.id).length };
  };
  const quoteOut = (q: MockQuote) => ({ id: q.id, item_id: q.item_id, opinion_id: q.opinion_id, quote: q.quote, note: q.note, created_at: q.created_at, updated_at: q.updated_at, revision_count: q.notes.length });
  const full = (i: Item) => ({ ...row(i), content: i.content, quotes: quotes.filter((q) => q.item_id === i.id).map(quoteOut) });
  const itemOf = (itemId: unknown) => {
    const i = items.find((x) => x.id === itemId);
    if (!i) throw fail("not_found", "research item not found", "research item");
    return i;
  };
  const keep = (args: Record<string, unknown>, kind: "opinion" | "docket") => {
    const hit = args.hit as Record<string, unknown>;
    const sourceId = String(kind === "opinion" ? hit.cluster_id : hit.docket_id);
    const caseId = (args.caseId as string | null) ?? null;
    const same = items.find((i) => i.archive_id === args.archiveId && i.case_id === caseId && i.kind === kind && i.source_id === sourceId);
    if (same) return full(same);
    const opinions = kind === "opinion" ? (hit.opinions as { id: string; kind: string }[]).map((o) => ({ id: o.id, kind: o.kind, author: "Oronoz Rodríguez", html: OPINION_HTML[o.id] ?? "", pdf_path: null })) : undefined;
    const cites = (hit.citations as string[] | undefined) ?? [];
    const item: Item = {
      id: id(), archive_id: String(args.archiveId), case_id: caseId, kind, source_id: sourceId, title: String(hit.case_name),
      citation: cites[0] ?? null, court: (hit.court as string) || null, court_id: (hit.court_id as string) || null,
      date_filed: (hit.date_filed as string | null) ?? null, docket_number: (hit.docket_number as string | null) ?? null,
      url: (hit.url as string | null) ?? null, created_at: now(), content: kind === "opinion" ? { hit: { ...hit, snippet: "" }, opinions } : { hit },
    };
    items = [item, ...items];
    return full(item);
  };
  return {
    research_settings: () => ({ has_token: token !== null, token_hint: token ? "…" + token.slice(-4) : null, has_builtin_token: true }),
    save_research_token: (args) => {
      const value = typeof args.token === "string" ? args.token.trim() : "";
      if (value && !/^[A-Za-z0-9]{1,200}$/.test(value)) throw fail("validation", "invalid input: invalid token");
      token = value || null;
      return null;
    },
    research_usage: () => ({
      own_account: true,
      rows: [
        { rate: "5000/d", used: 12, limit: 5000, remaining: 4988, window_seconds: 86400, reset_at: "2025-06-03T00:00:00Z" },
        { rate: "60/m", used: 3, limit: 60, remaining: 57, window_seconds: 60, reset_at: "2025-06-02T14:01:00Z" },
      ],
      membership: null,
      paused_for: null,
    }),
    research_categories: { value: [CATEGORIES, GROUPS] },
    research_courts: { value: MOCK_PLACES },
    research_search: (args) => {
      const p = args.params as { kind: string; cursor: string | null };
      if (p.kind === "recap") return { kind: "recap", count: 1, next: null, results: [MOCK_DOCKET] };
      if (p.cursor === "page-2") return { kind: "opinions", count: 4, next: null, results: [decision("104", "Berríos v. Cruz", "prsupreme", "Supreme Court of Puerto Rico", "2015-01-08", ["2015 TSPR 2"], 1, "")] };
      return { kind: "opinions", count: 4, next: "page-2", results: MOCK_DECISIONS };
    },
    research_opinion: (args) => {
      const key = String(args.id);
      if (!(key in OPINION_HTML)) throw fail("not_found", "opinion not found", "opinion");
      return { id: key, kind: key === "op101d" ? "040dissent" : "010combined", author: key === "op101d" ? "Estrella Martínez" : "Oronoz Rodríguez", html: OPINION_HTML[key], pdf_path: null };
    },
    research_cluster: (args) => {
      if (args.id === "202") return MOCK_LINKED;
      const known = MOCK_DECISIONS.find((d) => d.cluster_id === args.id);
      if (!known) throw fail("not_found", "cluster not found", "cluster");
      return known;
    },
    research_save_opinion: (args) => keep(args, "opinion"),
    research_save_docket: (args) => keep(args, "docket"),
    research_attach_pdf: (args) => {
      const name = String(args.title).replace(/[^\p{L}\p{N} .,\-_()]/gu, " ").replace(/\s+/g, " ").trim().slice(0, 90) + ".pdf";
      return { id: id(), archive_id: String(args.archiveId), case_id: (args.caseId as string | null) ?? null, kind: "pdf", filename: name, mime: "application/pdf", size: 48211, blake3: "f".repeat(64), created_at: now(), annotation_count: 0, preview: null };
    },
    research_open_link: (args) => (args.path ? `https://www.courtlistener.com/${String(args.path)}` : `https://example.com/${String(args.target)}`),
    list_research_items: (args) =>
      items
        .filter((i) => i.archive_id === args.archiveId && (args.caseFilter === "all" || (args.caseFilter === "general" ? i.case_id === null : i.case_id === args.caseFilter)))
        .map(row),
    get_research_item: (args) => full(itemOf(args.id)),
    move_research_item: (args) => {
      const i = itemOf(args.id);
      i.case_id = (args.caseId as string | null) ?? null;
      return full(i);
    },
    copy_research_item: (args) => {
      const from = itemOf(args.id);
      const copy = { ...from, id: id(), case_id: (args.caseId as string | null) ?? null, created_at: now() };
      items = [copy, ...items];
      return full(copy);
    },
    delete_research_item: (args) => {
      itemOf(args.id);
      items = items.filter((i) => i.id !== args.id);
      return null;
    },
    add_research_quote: (args) => {
      itemOf(args.itemId);
      const text = String(args.quote).trim();
      if ([...text].length < 3) throw fail("validation", "invalid input: quote is too short");
      const at = now();
      const q: MockQuote = { id: id(), item_id: String(args.itemId), opinion_id: (args.opinionId as string | null) ?? null, quote: text, note: String(args.note), created_at: at, updated_at: at, notes: [{ id: id(), note: String(args.note), created_at: at }] };
      quotes.push(q);
      return quoteOut(q);
    },
    update_research_quote: (args) => {
      const q = quotes.find((x) => x.id === args.id);
      if (!q) throw fail("not_found", "quote not found", "quote");
      q.note = String(args.note);
      q.updated_at = now();
      q.notes.push({ id: id(), note: q.note, created_at: q.updated_at });
      return quoteOut(q);
    },
    delete_research_quote: (args) => {
      const i = quotes.findIndex((x) => x.id === args.id);
      if (i < 0) throw fail("not_found", "quote not found", "quote");
      quotes.splice(i, 1);
      return null;
    },
    // Newest first, as the back end lists them.
    research_quote_revisions: (args) => [...(quotes.find((x) => x.id === args.id)?.notes ?? [])].reverse().map(({ id: rid, note, created_at }) => ({ id: rid, note, created_at })),
  };
}
