// The research tab of an open archive: the saved research of the case filter, one saved item with
// its stored text and quotes, and the search, which keeps its state while the list is shown.
import { Tab, TabGroup, TabList } from "@headlessui/react";
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { z } from "zod";
import { ArrowLeft, Copy, ExternalLink, Gavel, History, Scale, Trash2 } from "lucide-react";
import { research } from "../api/commands";
import { DocketHit, OpinionText, type LegalCase, type ResearchItemSummary, type ResearchQuote } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText, linkErrorText } from "../lib/errors";
import { formatDateTime, formatShortDate } from "../lib/format";
import { archiveChanged } from "../lib/query";
import { rowSelector, useFocusReturn } from "../lib/focus";
import { Button, ConfirmDialog, EmptyState, Note, Spinner, inputClass } from "../components/ui";
import { caseLabel } from "../archive/CaseBar";
import { MoveCopyMenu } from "../archive/MoveCopyMenu";
import { citationText, courtName, docketCitationText, filingNumber } from "./model";
import { OpinionBody, copyText } from "./OpinionBody";
import { ResearchSearch } from "./ResearchSearch";
import { openLink } from "./Reader";

type Flash = { tone: "success" | "error"; text: string } | null;

export const researchKeys = {
  list: (archiveId: string, filter: string) => ["archive", archiveId, "research", filter] as const,
  item: (id: string) => ["research-item", id] as const,
  revisions: (id: string) => ["research-quote", id, "revisions"] as const,
};

// The stored snapshot of a saved item as the save wrote it ({hit, opinions}); no members when it is
// not an object.
const snapshotOf = (content: unknown): { hit?: unknown; opinions?: unknown } => (content !== null && typeof content === "object" ? content : {});

function Revisions({ quoteId }: { quoteId: string }) {
  const { t, lang } = useText();
  const query = useQuery({ queryKey: researchKeys.revisions(quoteId), queryFn: () => research.researchQuoteRevisions(quoteId) });
  if (query.error) return <p className="text-sm text-red-700">{errorText(query.error)}</p>;
  return (
    <ol className="mt-1 flex flex-col gap-1 border-l-2 border-slate-200 pl-3 text-xs" data-testid="quote-revisions">
      {(query.data ?? []).map((r) => (
        <li key={r.id}>
          <span className="text-slate-600">{formatDateTime(r.created_at, lang)}</span> — {r.note || "—"}
        </li>
      ))}
      {query.isPending && <Spinner />}
      {!query.isPending && (query.data ?? []).length === 0 && <li>{t("research.quotesEmpty")}</li>}
    </ol>
  );
}

function QuoteCard({ quote, onChanged }: { quote: ResearchQuote; onChanged: (f: Flash) => void }) {
  const { t, lang } = useText();
  const [note, setNote] = useState(quote.note);
  const [showRevisions, setShowRevisions] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      await research.updateResearchQuote(quote.id, note);
      onChanged(null);
    } catch (err) {
      onChanged({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await research.deleteResearchQuote(quote.id);
      onChanged(null);
    } catch (err) {
      onChanged({ tone: "error", text: errorText(err) });
      setBusy(false);
    }
  };
  return (
    <li className="flex flex-col gap-2 rounded-md border border-slate-200 bg-white p-3" data-testid="quote-card">
      <blockquote className="border-l-4 border-brand/40 pl-3 text-sm text-ink italic" data-testid="quote-card-text">
        {quote.quote}
      </blockquote>
      <textarea className={inputClass} rows={2} value={note} onChange={(e) => setNote(e.target.value)} aria-label={t("research.quoteNote")} placeholder={t("research.quoteNotePlaceholder")} data-testid="quote-card-note" />
      <div className="flex flex-wrap items-center gap-2 text-xs text-slate-600">
        <span>{formatDateTime(quote.updated_at, lang)}</span>
        <span className="flex-1" />
        {note !== quote.note && (
          <Button size="sm" variant="primary" disabled={busy} onClick={() => void save()} data-testid="quote-card-save">
            {t("common.save")}
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => void copyText(quote.quote)} aria-label={t("research.copyText")} title={t("research.copyText")}>
          <Copy aria-hidden className="size-4" />
        </Button>
        {quote.revision_count > 1 && (
          <Button size="sm" variant="ghost" onClick={() => setShowRevisions(!showRevisions)} aria-expanded={showRevisions} data-testid="quote-card-revisions">
            <History aria-hidden className="size-4" />
            {t("research.revisions", { count: quote.revision_count })}
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => setDeleting(true)} aria-label={t("research.confirmDelete")} title={t("research.confirmDelete")} data-testid="quote-card-delete">
          <Trash2 aria-hidden className="size-4" />
        </Button>
      </div>
      {showRevisions && <Revisions quoteId={quote.id} />}
      {deleting && <ConfirmDialog question={t("research.confirmDelete")} yes={t("notes.yes")} no={t("notes.no")} danger busy={busy} onYes={() => void remove()} onNo={() => setDeleting(false)} testid="quote-delete-question" />}
    </li>
  );
}

function SavedItem({ id, archiveId, onBack }: { id: string; archiveId: string; onBack: () => void }) {
  const { t, lang } = useText();
  const [flash, setFlash] = useState<Flash>(null);
  const query = useQuery({ queryKey: researchKeys.item(id), queryFn: () => research.getResearchItem(id) });
  const item = query.data;
  const reload = () => {
    void query.refetch();
    archiveChanged(archiveId);
  };
  const back = (
    <Button variant="ghost" size="sm" onClick={onBack} className="self-start" autoFocus data-testid="saved-back">
      <ArrowLeft aria-hidden className="size-4" />
      {t("research.backToSaved")}
    </Button>
  );
  if (!item)
    return (
      <div className="flex flex-col gap-3">
        {back}
        {query.error ? <Note tone="error">{errorText(query.error)}</Note> : <Spinner />}
      </div>
    );
  const content = snapshotOf(item.content);
  const opinions = z.array(OpinionText).catch([]).parse(content.opinions ?? []);
  const docket = item.kind === "docket" ? DocketHit.safeParse(content.hit) : null;
  const citation =
    item.kind === "docket"
      ? docketCitationText(item)
      : item.citation
        ? item.title + ", " + item.citation
        : citationText({ case_name: item.title, citations: [], docket_number: item.docket_number, court_citation: null, court: item.court ?? "", date_filed: item.date_filed });
  return (
    <div className="flex flex-col gap-4" data-testid="saved-item">
      {back}
      <header className="flex flex-col gap-1">
        <h2 className="font-serif text-2xl font-semibold text-ink" data-testid="saved-item-title">
          {item.title}
        </h2>
        <p className="text-sm text-slate-600">
          {[item.citation, item.court && courtName({ id: item.court_id ?? "", name: item.court }, lang), item.date_filed ? formatShortDate(item.date_filed, lang) : null, item.docket_number ? `${t("research.docketNo")} ${item.docket_number}` : null]
            .filter(Boolean)
            .join(" · ")}
        </p>
        <p className="text-xs text-emerald-800">{t("research.offlineCopy")}</p>
      </header>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" onClick={() => void copyText(citation).then((ok) => ok && setFlash({ tone: "success", text: t("research.citationCopied") }))} data-testid="saved-copy-citation">
          <Copy aria-hidden className="size-4" />
          {t("research.copyCitation")}
        </Button>
        {item.url && (
          <Button size="sm" onClick={() => void openLink("courtlistener", item.url).catch((err) => setFlash({ tone: "error", text: linkErrorText(err) }))}>
            <ExternalLink aria-hidden className="size-4" />
            CourtListener
          </Button>
        )}
      </div>
      {flash && (
        <Note tone={flash.tone} onClose={() => setFlash(null)} testid="saved-note">
          {flash.text}
        </Note>
      )}
      <div className="grid grid-cols-1 gap-5 md:grid-cols-[minmax(0,1fr)_16rem] lg:grid-cols-[minmax(0,1fr)_20rem]">
        <div className="min-w-0">
          {item.kind === "opinion" ? (
            <OpinionBody
              opinions={opinions.map((o) => ({ id: o.id, kind: o.kind, author: o.author, html: o.html }))}
              onQuote={async (quote, opinionId, note) => {
                await research.addResearchQuote(item.id, opinionId, quote, note);
                setFlash({ tone: "success", text: t("research.quoteSaved", { target: item.title }) });
                reload();
              }}
            />
          ) : (
            <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white">
              {(docket?.success ? docket.data.documents : []).map((doc) => (
                <li key={doc.id} className="flex items-center gap-3 px-4 py-2.5 text-sm" data-testid="saved-filing">
                  <span className="w-14 shrink-0 font-mono text-xs text-slate-600">{filingNumber(doc)}</span>
                  <span className="min-w-0 flex-1">{doc.description || t("research.untitled")}</span>
                  {doc.pdf_path ? (
                    <Button size="sm" variant="ghost" onClick={() => void openLink("courtlistener_storage", doc.pdf_path).catch((err) => setFlash({ tone: "error", text: linkErrorText(err) }))} aria-label={t("research.openPdf")} title={t("research.openPdf")}>
                      <ExternalLink aria-hidden className="size-4" />
                    </Button>
                  ) : (
                    <span className="text-xs text-slate-600">{t("research.notFree")}</span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
        <aside className="flex flex-col gap-2" data-testid="quotes-panel">
          <h3 className="font-semibold text-ink">{t("research.quotes", { count: item.quotes.length })}</h3>
          {item.quotes.length === 0 && <p className="text-sm text-slate-600">{t(item.kind === "docket" ? "research.quotesEmptyDocket" : "research.quotesEmpty")}</p>}
          <ul className="flex flex-col gap-2">
            {item.quotes.map((q) => (
              <QuoteCard
                key={q.id + ":" + q.revision_count}
                quote={q}
                onChanged={(f) => {
                  setFlash(f);
                  reload();
                }}
              />
            ))}
          </ul>
        </aside>
      </div>
    </div>
  );
}

function SavedList({ archiveId, cases, filter, onOpen, onSearch }: { archiveId: string; cases: LegalCase[]; filter: string; onOpen: (id: string) => void; onSearch: () => void }) {
  const { t, lang } = useText();
  const [flash, setFlash] = useState<Flash>(null);
  const [deleting, setDeleting] = useState<ResearchItemSummary | null>(null);
  const [busy, setBusy] = useState(false);
  const query = useQuery({ queryKey: researchKeys.list(archiveId, filter), queryFn: () => research.listResearchItems(archiveId, filter) });
  const rows = query.data ?? [];
  const done = (f: Flash) => {
    setFlash(f);
    archiveChanged(archiveId);
  };
  const remove = async () => {
    if (!deleting) return;
    setBusy(true);
    try {
      await research.deleteResearchItem(deleting.id);
      setDeleting(null);
      done(null);
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-3" data-testid="saved-list">
      {flash && (
        <Note tone={flash.tone} onClose={() => setFlash(null)}>
          {flash.text}
        </Note>
      )}
      {query.error && <Note tone="error">{errorText(query.error)}</Note>}
      {query.isSuccess && rows.length === 0 && (
        <div className="flex flex-col items-center">
          <EmptyState icon={<Scale className="size-10" strokeWidth={1.25} />} title={t("research.savedEmpty")} testid="saved-empty" />
          <Button variant="primary" onClick={onSearch} data-testid="saved-search">
            {t("research.searchCaseLaw")}
          </Button>
        </div>
      )}
      {rows.length > 0 && (
        <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white">
          {rows.map((row) => {
            const kase = row.case_id ? cases.find((c) => c.id === row.case_id) : undefined;
            return (
              <li key={row.id} className="flex items-start gap-3 px-4 py-3" data-testid="saved-row">
                {row.kind === "docket" ? <Gavel aria-hidden className="mt-1 size-4 shrink-0 text-slate-500" /> : <Scale aria-hidden className="mt-1 size-4 shrink-0 text-slate-500" />}
                <button type="button" className="min-w-0 flex-1 text-left" onClick={() => onOpen(row.id)} data-testid="saved-open" data-id={row.id}>
                  <span className="block font-serif text-[16px] font-semibold text-ink" data-testid="saved-title">
                    {row.title}
                  </span>
                  <span className="block text-sm text-slate-600">
                    {[
                      filter === "all" ? (kase ? caseLabel(kase) : t("cases.general")) : null,
                      row.citation,
                      row.court && courtName({ id: row.court_id ?? "", name: row.court }, lang),
                      row.date_filed ? formatShortDate(row.date_filed, lang) : null,
                      row.docket_number,
                    ]
                      .filter(Boolean)
                      .join(" · ")}
                  </span>
                  <span className="block text-xs text-slate-600">
                    {t("research.savedOn", { date: formatShortDate(row.created_at, lang) })}
                    {row.quote_count > 0 ? " · " + t("research.quoteCount", { count: row.quote_count }) : ""}
                  </span>
                </button>
                <MoveCopyMenu
                  title={row.title}
                  caseId={row.case_id}
                  cases={cases}
                  move={(target) => research.moveResearchItem(row.id, target)}
                  copy={(target) => research.copyResearchItem(row.id, target)}
                  onDone={done}
                  testid="saved-move-copy"
                />
                <button type="button" className="rounded p-1.5 text-slate-600 hover:bg-slate-100" onClick={() => setDeleting(row)} aria-label={t("research.confirmDelete")} title={t("research.confirmDelete")} data-testid="saved-delete">
                  <Trash2 aria-hidden className="size-4" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {deleting && <ConfirmDialog question={t("research.confirmDelete")} yes={t("notes.yes")} no={t("notes.no")} danger busy={busy} onYes={() => void remove()} onNo={() => setDeleting(null)} testid="saved-delete-question" />}
    </div>
  );
}

export function ResearchTab({ archiveId, cases, filter }: { archiveId: string; cases: LegalCase[]; filter: string }) {
  const { t } = useText();
  const [sub, setSub] = useState<"saved" | "search">("saved");
  const [openId, setOpenId] = useState<string | null>(null);
  const returnFocus = useFocusReturn(sub === "saved" && openId === null);
  const tabs: ["saved" | "search", string][] = [
    ["saved", t("research.savedTab")],
    ["search", t("research.searchTab")],
  ];
  return (
    <div className="flex flex-col gap-4" data-testid="research-tab">
      <TabGroup selectedIndex={tabs.findIndex(([name]) => name === sub)} onChange={(i: number) => setSub(tabs[i]![0])}>
        <TabList className="flex gap-1">
        {tabs.map(([name, label]) => (
          <Tab
            key={name}
            data-testid={`research-sub-${name}`}
            className={"rounded-full px-3 py-1 text-sm font-medium " + (sub === name ? "bg-brand-soft text-brand-dark" : "text-slate-600 hover:bg-slate-100")}
          >
            {label}
          </Tab>
        ))}
        </TabList>
      </TabGroup>
      {sub === "saved" &&
        (openId ? (
          <SavedItem id={openId} archiveId={archiveId} onBack={() => setOpenId(null)} />
        ) : (
          <SavedList
            archiveId={archiveId}
            cases={cases}
            filter={filter}
            onOpen={(id) => {
              returnFocus(rowSelector("saved-open", id));
              setOpenId(id);
            }}
            onSearch={() => setSub("search")}
          />
        ))}
      {/* The search stays mounted so that its form and results survive a look at the saved list. */}
      <div hidden={sub !== "search"}>
        <ResearchSearch archive={{ id: archiveId, cases, filter, onSaved: () => archiveChanged(archiveId) }} />
      </div>
    </div>
  );
}
