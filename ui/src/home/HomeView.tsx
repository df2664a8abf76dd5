// The list of client archives and everything that starts from it.
import { useEffect, useState } from "react";
import { useWindowedRows } from "../lib/virtual";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { CheckSquare, FolderOpen, FolderOutput, Plus, Search, Square, Trash2 } from "lucide-react";
import { archives } from "../api/commands";
import type { ArchiveSummary, Profile } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { exportDoneText, runExport } from "../lib/exportNote";
import { formatMoney, formatShortDate } from "../lib/format";
import { useDebouncedEffect } from "../lib/hooks";
import { keys, queryClient } from "../lib/query";
import { Button, EmptyState, Note, inputClass } from "../components/ui";
import { ArchivePhoto } from "./ArchivePhoto";
import { BulkDeleteDialog } from "./BulkDeleteDialog";
import { NewArchiveDialog } from "./NewArchiveDialog";
import { UpdateBanner } from "./UpdateBanner";

export const LIST_DEBOUNCE_MS = 150;
type Kind = "person" | "entity" | null;

/** Cards per row at the window's width, as the grid's breakpoints give them (sm: 2, xl: 3). */
function useColumns(): number {
  const read = () => (window.innerWidth >= 1280 ? 3 : window.innerWidth >= 640 ? 2 : 1);
  const [columns, setColumns] = useState(read);
  useEffect(() => {
    const update = () => setColumns(read());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return columns;
}

// The rows of cards in and near the view, each at its place in a list as tall as all of them.
function ArchiveGrid({ list, render }: { list: ArchiveSummary[]; render: (a: ArchiveSummary) => React.ReactNode }) {
  const columns = useColumns();
  const rows = Math.ceil(list.length / columns);
  const { listRef, virtualizer, items, total, margin } = useWindowedRows<HTMLDivElement>({
    count: rows,
    estimate: 112,
    getKey: (i) => `${columns}:${list[i * columns]!.id}`,
  });
  const grid = columns === 3 ? "grid-cols-3" : columns === 2 ? "grid-cols-2" : "grid-cols-1";
  return (
    <div ref={listRef} role="list" className="relative" style={{ height: total }} data-testid="archive-list">
      {items.map((item) => (
        <div
          role="none"
          key={item.key}
          ref={virtualizer.measureElement}
          data-index={item.index}
          className={`absolute inset-x-0 grid gap-3 pb-3 ${grid}`}
          style={{ top: item.start - margin }}
        >
          {list.slice(item.index * columns, item.index * columns + columns).map(render)}
        </div>
      ))}
    </div>
  );
}

export function HomeView({
  profile,
  currency,
  reload,
  updatedTo,
  onOpen,
}: {
  profile: Profile | null;
  currency: string;
  reload: number;
  updatedTo: number | null;
  onOpen: (id: string) => void;
}) {
  const { t, lang } = useText();
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<Kind>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [note, setNote] = useState<{ tone: "info" | "success" | "error"; text: string } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [creating, setCreating] = useState(false);
  // The list follows the search 150 ms after the last keystroke; until the new answer comes the
  // previous one stays on screen, so clearing a search keeps the box and its focus.
  const [asked, setAsked] = useState<{ query: string | null; kind: Kind } | null>(null);
  useDebouncedEffect(
    () => {
      const query = search.trim();
      setAsked({ query: query === "" ? null : query, kind });
    },
    [search, kind],
    LIST_DEBOUNCE_MS,
  );
  const listQuery = useQuery({
    queryKey: keys.archiveList(asked?.query ?? null, asked?.kind ?? null),
    queryFn: () => archives.listArchives(asked?.query ?? null, asked?.kind ?? null),
    enabled: asked !== null,
    placeholderData: keepPreviousData,
  });
  const list: ArchiveSummary[] | null = listQuery.data ?? null;
  const failure = listQuery.error ? errorText(listQuery.error) : null;
  // A merge of another computer's changes reloads the list.
  useEffect(() => {
    if (reload > 0) void queryClient.invalidateQueries({ queryKey: keys.archives });
  }, [reload]);

  const filtered = search !== "" || kind !== null;
  // The first-run screen only for an answer to the unfiltered list that is empty.
  const answeredFiltered = !!asked && (asked.query !== null || asked.kind !== null);
  const emptyPractice = !!list && list.length === 0 && !filtered && !answeredFiltered && !listQuery.isPlaceholderData;
  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };
  const endSelection = () => {
    setSelecting(false);
    setSelected(new Set());
  };

  // One export at a time; the button waits for the answer.
  const [exporting, setExporting] = useState(false);
  const exportSelected = async () => {
    const ids = (list ?? []).filter((a) => selected.has(a.id)).map((a) => a.id);
    setExporting(true);
    setNote({ tone: "info", text: t("clientExport.working") });
    try {
      const results = await runExport(() => archives.exportArchives(ids, lang));
      if (!results) {
        setNote(null);
        return;
      }
      setNote({ tone: "success", text: exportDoneText(results) });
      endSelection();
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setExporting(false);
    }
  };

  const selectedRows = (list ?? []).filter((a) => selected.has(a.id));
  const allSelected = !!list && list.length > 0 && list.every((a) => selected.has(a.id));

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-5 px-6 py-6" data-testid="home-view">
      <UpdateBanner />
      {updatedTo !== null && (
        <Note tone="success" testid="data-updated">
          {t("home.dataUpdated", { to: updatedTo })}
        </Note>
      )}
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div>
          <h1 className="font-serif text-2xl font-semibold text-ink" data-testid="home-greeting">
            {t("home.greeting", { name: profile?.full_name ?? "" })}
          </h1>
        </div>
        <div className="flex gap-2">
          {list && list.length > 0 && !selecting && (
            <Button onClick={() => setSelecting(true)} data-testid="bulk-select">
              <CheckSquare aria-hidden className="size-4" />
              {t("bulk.select")}
            </Button>
          )}
          <Button variant="primary" onClick={() => setCreating(true)} data-testid="new-archive">
            <Plus aria-hidden className="size-4" />
            {t("home.newArchive")}
          </Button>
        </div>
      </div>

      {note && (
        <Note tone={note.tone} testid="home-note" onClose={() => setNote(null)}>
          {note.text}
        </Note>
      )}

      {list && !emptyPractice && (
        <div className="flex flex-wrap items-center gap-3">
          <div className="relative min-w-56 flex-1">
            <Search aria-hidden className="pointer-events-none absolute left-3 top-1/2 size-4 -translate-y-1/2 text-slate-500" />
            <input
              type="search"
              className={`${inputClass} pl-9`}
              placeholder={t("home.search")}
              aria-label={t("home.search")}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              data-testid="home-search"
            />
          </div>
          <div role="group" className="flex rounded-md border border-slate-300 bg-white p-0.5 shadow-xs">
            {(
              [
                [null, "home.all"],
                ["person", "home.persons"],
                ["entity", "home.entities"],
              ] as const
            ).map(([value, key]) => (
              <button
                key={key}
                type="button"
                aria-pressed={kind === value}
                onClick={() => setKind(value)}
                data-testid={`home-kind-${value ?? "all"}`}
                className={
                  "rounded px-3 py-1.5 text-[13px] font-medium " +
                  (kind === value ? "bg-brand text-white" : "text-slate-600 hover:bg-slate-100")
                }
              >
                {t(key)}
              </button>
            ))}
          </div>
        </div>
      )}

      {selecting && (
        <div className="flex flex-wrap items-center gap-3 rounded-md border border-brand/30 bg-brand-soft px-3 py-2" data-testid="bulk-bar">
          <label className="flex items-center gap-2 text-sm font-medium text-slate-700">
            <input
              type="checkbox"
              className="size-4 accent-brand"
              checked={allSelected}
              onChange={(e) => setSelected(e.target.checked ? new Set((list ?? []).map((a) => a.id)) : new Set())}
              data-testid="bulk-select-all"
            />
            {t("bulk.selectAll")}
          </label>
          <span className="text-sm text-slate-600" data-testid="bulk-count">
            {t("bulk.selected", { count: selected.size })}
          </span>
          <div className="flex-1" />
          <Button size="sm" disabled={selected.size === 0 || exporting} onClick={() => void exportSelected()} data-testid="bulk-export">
            <FolderOutput aria-hidden className="size-3.5" />
            {t("bulk.export")}
          </Button>
          <Button size="sm" variant="danger" disabled={selected.size === 0} onClick={() => setDeleting(true)} data-testid="bulk-delete">
            <Trash2 aria-hidden className="size-3.5" />
            {t("bulk.delete")}
          </Button>
          <Button size="sm" variant="ghost" onClick={endSelection} data-testid="bulk-cancel">
            {t("common.cancel")}
          </Button>
        </div>
      )}

      {failure && <Note tone="error" testid="home-error">{failure}</Note>}

      {list && list.length === 0 && (
        <div className="rounded-xl border border-dashed border-slate-300 bg-white/60" data-testid="home-empty">
          {emptyPractice ? (
            <EmptyState icon={<FolderOpen className="size-12" strokeWidth={1.25} />} title={t("home.emptyTitle")} body={t("home.emptyBody")} />
          ) : (
            <EmptyState title={t("home.noResults")} />
          )}
        </div>
      )}

      {list && list.length > 0 && (
        <ArchiveGrid
          list={list}
          render={(a) => {
            const isSelected = selected.has(a.id);
            return (
              <div role="listitem" key={a.id} className="min-w-0">
                <button
                  type="button"
                  onClick={() => (selecting ? toggle(a.id) : onOpen(a.id))}
                  aria-pressed={selecting ? isSelected : undefined}
                  data-testid="archive-card"
                  data-id={a.id}
                  className={
                    "flex h-full w-full items-start gap-3 rounded-lg border bg-white p-4 text-left shadow-xs transition hover:border-brand/50 hover:shadow-sm " +
                    (isSelected ? "border-brand ring-2 ring-brand/25" : "border-slate-200")
                  }
                >
                  {selecting &&
                    (isSelected ? (
                      <CheckSquare aria-hidden className="mt-1 size-4 shrink-0 text-brand" data-testid="archive-card-check" />
                    ) : (
                      <Square aria-hidden className="mt-1 size-4 shrink-0 text-slate-500" data-testid="archive-card-check" />
                    ))}
                  <ArchivePhoto archiveId={a.id} kind={a.kind} hasPhoto={!!a.has_photo} />
                  <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                    <span className="truncate font-semibold text-ink">{a.display_name}</span>
                    <span className="truncate text-xs text-slate-600">
                      {t("kind." + a.kind)}
                      {a.reference ? " · " + a.reference : ""}
                    </span>
                    <span className="mt-2 flex flex-wrap gap-x-3 gap-y-0.5 text-xs text-slate-600">
                      {(a.active_cases ?? 0) > 0 && (
                        <span className="font-medium text-brand">{t("home.activeCases", { count: a.active_cases })}</span>
                      )}
                      <span>{a.last_opened_at ? t("home.lastOpened", { date: formatShortDate(a.last_opened_at) }) : t("home.neverOpened")}</span>
                      <span>{t("home.notesCount", { count: a.note_count ?? 0 })}</span>
                      {(a.billed_cents ?? 0) > 0 && <span>{t("home.billed", { amount: formatMoney(a.billed_cents ?? 0, currency) })}</span>}
                    </span>
                  </span>
                </button>
              </div>
            );
          }}
        />
      )}

      {deleting && (
        <BulkDeleteDialog
          rows={selectedRows}
          onClose={() => setDeleting(false)}
          onDeleted={(count) => {
            setDeleting(false);
            endSelection();
            void queryClient.invalidateQueries({ queryKey: keys.archives });
            setNote({ tone: "success", text: t("bulk.deleted", { count }) });
          }}
        />
      )}
      {creating && <NewArchiveDialog onClose={() => setCreating(false)} onCreated={(id) => { setCreating(false); onOpen(id); }} />}
    </div>
  );
}
