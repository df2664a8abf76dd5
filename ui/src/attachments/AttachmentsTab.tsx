// The attachments tab: adding picked or dropped files, and the list with its search, filters and sorts.
import { useEffect, useMemo, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Paperclip, Plus, Search, StickyNote, Trash2 } from "lucide-react";
import { attachments as api } from "../api/commands";
import type { Attachment, LegalCase, PendingFiles } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime, formatSize } from "../lib/format";
import { useDebouncedEffect } from "../lib/hooks";
import { rowSelector, useFocusReturn } from "../lib/focus";
import { archiveChanged, queryClient } from "../lib/query";
import { vaultAddress } from "../lib/shell";
import { Button, ConfirmDialog, EmptyState, Note, Spinner, inputClass } from "../components/ui";
import { caseLabel } from "../archive/CaseBar";
import { MoveCopyMenu } from "../archive/MoveCopyMenu";
import { GROUPS, PERIODS, SORTS, visibleRows, type Group, type Period, type Sort } from "./model";
import { Viewer } from "./Viewer";
import { KindIcon } from "./KindIcon";
import { useAddFiles, type AddNote } from "./adding";

type TabNote = AddNote | null;

export const attachmentKeys = {
  list: (archiveId: string, filter: string) => ["archive", archiveId, "attachments", filter] as const,
};

/** The archive's target of an import: the filter's case, none for "all" and "general". */
function targetCase(filter: string): string | null {
  return filter === "all" || filter === "general" ? null : filter;
}

export function AttachmentsTab({
  archiveId,
  cases,
  filter,
  dropped,
  onDroppedTaken,
}: {
  archiveId: string;
  cases: LegalCase[];
  filter: string;
  dropped: PendingFiles | null;
  onDroppedTaken: () => void;
}) {
  const { t, lang } = useText();
  const [note, setNote] = useState<TabNote>(null);
  const [open, setOpen] = useState<Attachment | null>(null);
  const [search, setSearch] = useState("");
  const [found, setFound] = useState<ReadonlySet<string>>(new Set());
  const [groups, setGroups] = useState<ReadonlySet<Group>>(new Set());
  const [withNotes, setWithNotes] = useState(false);
  const [period, setPeriod] = useState<Period>("any");
  const [sort, setSort] = useState<Sort>("recent");
  const [deleting, setDeleting] = useState<Attachment | null>(null);
  const searchSeq = useRef(0);
  const returnFocus = useFocusReturn(open === null);

  const listQuery = useQuery({
    queryKey: attachmentKeys.list(archiveId, filter),
    queryFn: () => api.listAttachments(archiveId, filter),
  });
  const rows = useMemo(() => listQuery.data ?? [], [listQuery.data]);
  const caseTarget = targetCase(filter);
  const place = caseTarget ? caseLabel(cases.find((c) => c.id === caseTarget) ?? { number: 0, title: "" }) : t("cases.general");

  // The back end's search, 250 ms after the last change and after each reload; stale answers are dropped.
  useDebouncedEffect(
    () => {
      const seq = ++searchSeq.current;
      if (!search.trim()) {
        setFound(new Set());
        return;
      }
      api.searchAttachments(archiveId, filter, search).then(
        (ids) => seq === searchSeq.current && setFound(new Set(ids)),
        () => seq === searchSeq.current && setFound(new Set()),
      );
    },
    [search, archiveId, filter, listQuery.dataUpdatedAt],
    250,
  );

  const reload = () => {
    void queryClient.invalidateQueries({ queryKey: ["archive", archiveId, "attachments"] });
    archiveChanged(archiveId);
  };

  const adding = useAddFiles({ archiveId, caseId: caseTarget, place, onNote: setNote, onDone: reload });
  const busy = adding.busy;

  useEffect(() => {
    if (!dropped) return;
    onDroppedTaken();
    void adding.add(dropped);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dropped]);

  const shown = visibleRows(rows, { search, found, groups, withNotes, period, sort }, lang);
  const filtering = search.trim() !== "" || groups.size > 0 || withNotes || period !== "any";
  const showAll = () => {
    setSearch("");
    setGroups(new Set());
    setWithNotes(false);
    setPeriod("any");
  };
  const toggleGroup = (g: Group) => {
    const next = new Set(groups);
    if (next.has(g)) next.delete(g);
    else next.add(g);
    setGroups(next);
  };

  const notes = note && (
    <Note tone={note.tone} testid="attachments-note" onClose={busy ? undefined : () => setNote(null)}>
      {busy && <Spinner className="mr-1.5 inline size-3.5" />}
      {note.text}
    </Note>
  );

  if (open) {
    return (
      <div className="flex flex-col gap-3">
        {notes}
        <Viewer
          archiveId={archiveId}
          row={open}
          onBack={() => {
            setOpen(null);
            reload();
          }}
        />
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-3" data-testid="attachments-tab">
      {notes}
      <div className="flex flex-wrap items-center gap-3">
        <p className="flex-1 text-sm text-slate-600">{t("attachments.encryptedHint")}</p>
        <Button variant="primary" onClick={() => void adding.pick()} disabled={busy} data-testid="attachments-add">
          <Plus aria-hidden className="size-4" />
          {t("attachments.add")}
        </Button>
      </div>
      <div className="flex flex-wrap items-center gap-3 rounded-md border border-slate-200 bg-white p-3">
        <label className="relative min-w-56 flex-1">
          <Search aria-hidden className="absolute top-2.5 left-2.5 size-4 text-slate-500" />
          <input
            type="search"
            className={`${inputClass} pl-8`}
            value={search}
            placeholder={t("attachments.searchPlaceholder")}
            aria-label={t("attachments.searchPlaceholder")}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && setSearch("")}
            data-testid="attachments-search"
          />
        </label>
        <fieldset className="flex flex-wrap items-center gap-2 text-sm text-slate-700">
          <legend className="sr-only">{t("attachments.filterKind")}</legend>
          {GROUPS.map((g) => (
            <label key={g} className="flex items-center gap-1">
              <input type="checkbox" checked={groups.has(g)} onChange={() => toggleGroup(g)} data-testid={`attachments-group-${g}`} />
              {t("attachments.groups." + g)}
            </label>
          ))}
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={withNotes} onChange={(e) => setWithNotes(e.target.checked)} data-testid="attachments-with-notes" />
            {t("attachments.withNotes")}
          </label>
        </fieldset>
        <select className={`${inputClass} w-auto!`} value={period} onChange={(e) => setPeriod(e.target.value as Period)} aria-label={t("attachments.filterAdded")} data-testid="attachments-period">
          {PERIODS.map((p) => (
            <option key={p} value={p}>
              {t("list.periods." + p)}
            </option>
          ))}
        </select>
        <select className={`${inputClass} w-auto!`} value={sort} onChange={(e) => setSort(e.target.value as Sort)} aria-label={t("list.sort")} data-testid="attachments-sort">
          {SORTS.map((s) => (
            <option key={s} value={s}>
              {t("list.sorts." + s)}
            </option>
          ))}
        </select>
      </div>
      {filtering && rows.length > 0 && (
        <p className="flex items-center gap-3 text-sm text-slate-600" data-testid="attachments-showing">
          {t("list.showing", { shown: shown.length, total: rows.length })}
          <Button variant="link" onClick={showAll}>
            {t("list.showAll")}
          </Button>
        </p>
      )}
      {listQuery.error ? (
        <Note tone="error">{errorText(listQuery.error)}</Note>
      ) : rows.length === 0 && listQuery.isSuccess ? (
        <EmptyState icon={<Paperclip className="size-10" strokeWidth={1.25} />} title={t("attachments.empty")} testid="attachments-empty" />
      ) : shown.length === 0 && rows.length > 0 ? (
        <p className="py-6 text-center text-sm text-slate-600">{t("list.noMatches")}</p>
      ) : (
        <ul className="divide-y divide-slate-200 rounded-md border border-slate-200 bg-white" data-testid="attachments-list">
          {shown.map((row) => (
            <li key={row.id} className="flex items-center gap-3 px-3 py-2" data-testid="attachment-row">
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-3 text-left"
                onClick={() => {
                  returnFocus(rowSelector("attachment-open", row.id));
                  setOpen(row);
                }}
                data-testid="attachment-open"
                data-id={row.id}
              >
                <span className="flex size-10 shrink-0 items-center justify-center overflow-hidden rounded bg-slate-100 text-slate-600">
                  {row.kind === "image" ? <img src={vaultAddress(row.id)} alt="" loading="lazy" className="size-full object-cover" /> : <KindIcon row={row} />}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-medium text-ink" data-testid="attachment-name">
                    {row.filename}
                  </span>
                  <span className="block text-xs text-slate-600">
                    {filter === "all" && row.case_id ? caseLabel(cases.find((c) => c.id === row.case_id) ?? { number: 0, title: "" }) + " · " : ""}
                    {formatSize(row.size)} · {formatDateTime(row.created_at, lang)}
                    {row.annotation_count > 0 && (
                      <span data-testid="attachment-note-count">
                        {" · "}
                        <StickyNote aria-label={t("annotations.title")} className="inline size-3.5" /> {row.annotation_count}
                      </span>
                    )}
                  </span>
                </span>
              </button>
              <MoveCopyMenu
                title={row.filename}
                caseId={row.case_id}
                cases={cases}
                move={(to) => api.moveAttachment(row.id, to)}
                copy={(to) => api.copyAttachment(row.id, to)}
                onDone={(flash) => {
                  setNote(flash);
                  reload();
                }}
                testid="attachment-move-copy"
              />
              <Button variant="ghost" size="sm" onClick={() => setDeleting(row)} aria-label={t("notes.delete") + ": " + row.filename} data-testid="attachment-delete">
                <Trash2 aria-hidden className="size-4" />
              </Button>
            </li>
          ))}
        </ul>
      )}
      <p className="text-center text-xs text-slate-600">{t("attachments.dropHint")}</p>
      {adding.dialog}
      {deleting && (
        <ConfirmDialog
          question={t("attachments.confirmDelete")}
          yes={t("notes.yes")}
          no={t("notes.no")}
          danger
          testid="attachment-delete-question"
          onNo={() => setDeleting(null)}
          onYes={() => {
            const row = deleting;
            setDeleting(null);
            api.deleteAttachment(row.id).then(reload, (err: unknown) => setNote({ tone: "error", text: errorText(err) }));
          }}
        />
      )}
    </div>
  );
}
