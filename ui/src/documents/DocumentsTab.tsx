// The documents tab: the list with its search, filters and sorts, the move or copy menu, the new
// document dialog and, while a document is open, its page.
import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Popover, PopoverButton, PopoverPanel } from "@headlessui/react";
import { FileText, Search, SlidersHorizontal } from "lucide-react";
import { documents } from "../api/commands";
import type { DocumentSummary, LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime } from "../lib/format";
import { archiveChanged, keys } from "../lib/query";
import { Button, ConfirmDialog, EmptyState, Note, inputClass } from "../components/ui";
import { caseLabel } from "../archive/CaseBar";
import { shownDocuments, type DocumentSort, type FieldsFilter, type PeriodFilter } from "./listing";
import { NewDocumentDialog } from "./NewDocumentDialog";
import { DocumentPage } from "./DocumentPage";
import { ImportDialog } from "./ImportDialog";
import { MoveCopyMenu, type MoveCopyFlash } from "../archive/MoveCopyMenu";

export const SEARCH_DELAY_MS = 250;

type Flash = MoveCopyFlash;

export function DocumentsTab({ archiveId, cases, filter }: { archiveId: string; cases: LegalCase[]; filter: string }) {
  const { t, lang } = useText();
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);
  const [search, setSearch] = useState("");
  const [found, setFound] = useState<{ text: string; ids: Set<string> } | null>(null);
  const [fieldsFilter, setFieldsFilter] = useState<FieldsFilter>("any");
  const [period, setPeriod] = useState<PeriodFilter>("any");
  const [sort, setSort] = useState<DocumentSort>("recent");
  const [flash, setFlash] = useState<Flash | null>(null);
  const [deleting, setDeleting] = useState<DocumentSummary | null>(null);
  const [busy, setBusy] = useState(false);
  const latest = useRef(0);

  const query = useQuery({ queryKey: keys.documents(archiveId, filter), queryFn: () => documents.listDocuments(archiveId, filter) });
  const rows = query.data ?? [];

  // The back end searches the bodies too: 250 ms after the last change and after each reload of the
  // list; an answer that comes after a newer request is dropped.
  const text = search.trim();
  useEffect(() => {
    if (!text) {
      latest.current++;
      return;
    }
    const timer = setTimeout(() => {
      const n = ++latest.current;
      documents
        .searchDocuments(archiveId, filter, text)
        .then((ids) => {
          if (n === latest.current) setFound({ text, ids: new Set(ids) });
        })
        .catch(() => null);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [archiveId, filter, text, query.dataUpdatedAt]);

  const reload = () => archiveChanged(archiveId);
  const done = (f: Flash) => {
    setFlash(f);
    reload();
  };

  if (openId)
    return (
      <DocumentPage
        documentId={openId}
        archiveId={archiveId}
        cases={cases}
        filter={filter}
        onBack={() => {
          setOpenId(null);
          reload();
        }}
      />
    );

  const shown = shownDocuments(rows, { query: text, found: found && found.text === text ? found.ids : null, fields: fieldsFilter, period, sort, lang, now: new Date() });
  const activeFilters = (fieldsFilter !== "any" ? 1 : 0) + (period !== "any" ? 1 : 0);
  const narrowed = text !== "" || activeFilters > 0;
  const showAll = () => {
    setSearch("");
    setFieldsFilter("any");
    setPeriod("any");
  };
  const select = "rounded-md border border-slate-300 bg-white px-2 py-1.5 text-sm";

  return (
    <div className="flex flex-col gap-3" data-testid="documents-tab">
      <div className="flex flex-wrap items-center gap-2">
        <div className="relative min-w-48 flex-1">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-slate-500" />
          <input
            type="search"
            className={inputClass + " pl-8"}
            placeholder={t("documents.searchPlaceholder")}
            aria-label={t("documents.searchPlaceholder")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setSearch("");
            }}
            data-testid="documents-search"
          />
        </div>
        <Popover className="relative">
          <PopoverButton className="inline-flex items-center gap-1.5 rounded-md border border-slate-300 bg-white px-3 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50" data-testid="documents-filters">
            <SlidersHorizontal aria-hidden className="size-4" />
            {t("list.filters")}
            {activeFilters > 0 && <span className="rounded-full bg-brand px-1.5 text-xs text-white">{activeFilters}</span>}
          </PopoverButton>
          <PopoverPanel anchor={{ to: "bottom end", gap: 4 }} className="z-50 flex w-64 flex-col gap-3 rounded-md bg-white p-3 text-sm shadow-lg ring-1 ring-slate-900/10">
            <label className="flex flex-col gap-1 font-medium">
              {t("documents.filterFields")}
              <select className={select} value={fieldsFilter} onChange={(e) => setFieldsFilter(e.target.value as FieldsFilter)} data-testid="filter-fields">
                {(["any", "missing", "complete"] as const).map((v) => <option key={v} value={v}>{t("documents.fields." + v)}</option>)}
              </select>
            </label>
            <label className="flex flex-col gap-1 font-medium">
              {t("documents.filterModified")}
              <select className={select} value={period} onChange={(e) => setPeriod(e.target.value as PeriodFilter)} data-testid="filter-period">
                {(["any", "7d", "30d", "year"] as const).map((v) => <option key={v} value={v}>{t("list.periods." + v)}</option>)}
              </select>
            </label>
          </PopoverPanel>
        </Popover>
        <label className="flex items-center gap-1.5 text-sm text-slate-700">
          <span className="sr-only">{t("list.sort")}</span>
          <select className={select} value={sort} onChange={(e) => setSort(e.target.value as DocumentSort)} aria-label={t("list.sort")} data-testid="documents-sort">
            {(["recent", "oldest", "title"] as const).map((v) => <option key={v} value={v}>{t("list.sorts." + v)}</option>)}
          </select>
        </label>
        {filter !== "all" && cases.length > 0 && (
          <Button onClick={() => setImporting(true)} data-testid="documents-import">{t("cases.importButton")}</Button>
        )}
        <Button variant="primary" onClick={() => setCreating(true)} data-testid="documents-new">{t("documents.new")}</Button>
      </div>
      {flash && <Note tone={flash.tone} onClose={() => setFlash(null)} testid="documents-note">{flash.text}</Note>}
      {query.error && <Note tone="error" testid="documents-error">{errorText(query.error)}</Note>}
      {narrowed && rows.length > 0 && (
        <p className="flex items-center gap-2 text-sm text-slate-600" data-testid="documents-showing">
          {t("list.showing", { shown: shown.length, total: rows.length })}
          <Button variant="link" size="sm" onClick={showAll} data-testid="documents-show-all">{t("list.showAll")}</Button>
        </p>
      )}
      {query.isSuccess && rows.length === 0 && <EmptyState icon={<FileText className="size-10" strokeWidth={1.25} />} title={t("documents.empty")} />}
      {rows.length > 0 && shown.length === 0 && <p className="py-6 text-center text-sm text-slate-600" data-testid="documents-no-matches">{t("list.noMatches")}</p>}
      <ul className="flex flex-col divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white" data-testid="document-list">
        {shown.map((row) => {
          const legalCase = row.case_id ? cases.find((c) => c.id === row.case_id) : undefined;
          const missing = row.missing_fields.length;
          return (
            <li key={row.id} className="flex flex-wrap items-center gap-3 px-4 py-3" data-testid="document-row">
              <FileText aria-hidden className="size-5 shrink-0 text-slate-500" />
              <div className="min-w-0 flex-1">
                <p className="truncate font-medium text-ink" data-testid="document-title">{row.title}</p>
                <p className="flex flex-wrap gap-x-2 text-xs text-slate-600">
                  {filter === "all" && legalCase && <span className="text-brand-dark">{caseLabel(legalCase)}</span>}
                  <span>{formatDateTime(row.updated_at)}</span>
                  <span>{t("notes.versions", { count: row.revision_count })}</span>
                </p>
              </div>
              {missing > 0 ? (
                <span className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-900" title={row.missing_fields.join(", ")} data-testid="document-missing">
                  {t("editor.missing", { count: missing })}
                </span>
              ) : (
                <span className="rounded-full bg-emerald-50 px-2 py-0.5 text-xs font-medium text-emerald-800">{t("documents.complete")}</span>
              )}
              <Button size="sm" onClick={() => setOpenId(row.id)} data-testid="document-open">{t("documents.open")}</Button>
              <MoveCopyMenu title={row.title} caseId={row.case_id} cases={cases} move={(to) => documents.moveDocument(row.id, to)} copy={(to) => documents.copyDocument(row.id, to)} onDone={done} testid="document-move-copy" />
              <Button size="sm" variant="ghost" onClick={() => setDeleting(row)} data-testid="document-delete">{t("notes.delete")}</Button>
            </li>
          );
        })}
      </ul>
      {creating && (
        <NewDocumentDialog
          archiveId={archiveId}
          cases={cases}
          filter={filter}
          onCancel={() => setCreating(false)}
          onCreated={(id) => {
            setCreating(false);
            reload();
            setOpenId(id);
          }}
        />
      )}
      {importing && (
        <ImportDialog archiveId={archiveId} cases={cases} filter={filter} onClose={() => setImporting(false)} onImported={reload} />
      )}
      {deleting && (
        <ConfirmDialog
          question={t("documents.confirmDelete")}
          yes={t("notes.yes")}
          no={t("notes.no")}
          danger
          busy={busy}
          testid="document-delete-question"
          onNo={() => setDeleting(null)}
          onYes={async () => {
            setBusy(true);
            try {
              await documents.deleteDocument(deleting.id);
              setDeleting(null);
              reload();
            } catch (err) {
              setDeleting(null);
              setFlash({ tone: "error", text: errorText(err) });
            } finally {
              setBusy(false);
            }
          }}
        />
      )}
    </div>
  );
}
