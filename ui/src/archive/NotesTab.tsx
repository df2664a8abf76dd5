// The notes tab: a new note, the notes of the case filter, editing, deleting and each note's versions.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { StickyNote } from "lucide-react";
import { archives } from "../api/commands";
import type { LegalCase, Note as NoteRecord } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime } from "../lib/format";
import { useDraft } from "../lib/drafts";
import { useFocusBack } from "../lib/focus";
import { archiveChanged, keys } from "../lib/query";
import { useWindowedRows } from "../lib/virtual";
import { Button, ConfirmDialog, EmptyState, Note, inputClass } from "../components/ui";
import { caseLabel } from "./CaseBar";

/** The case id a new item of the filter belongs to: null for "all" and "general". */
export function filterCaseId(filter: string): string | null {
  return filter === "all" || filter === "general" ? null : filter;
}

const isSubmitKey = (e: React.KeyboardEvent) => e.key === "Enter" && (e.ctrlKey || e.metaKey);

function Versions({ noteId }: { noteId: string }) {
  const { t } = useText();
  const query = useQuery({ queryKey: keys.noteRevisions(noteId), queryFn: () => archives.noteRevisions(noteId) });
  if (query.error) return <p className="text-sm text-red-700">{errorText(query.error)}</p>;
  return (
    <ol className="mt-2 flex flex-col gap-2 border-l-2 border-slate-200 pl-3" data-testid="note-versions">
      {(query.data ?? []).map((rev, i) => (
        <li key={rev.id} data-testid="note-version">
          <p className="text-xs font-medium text-slate-600">
            {t("notes.version", { n: i + 1 })} · {formatDateTime(rev.created_at)}
          </p>
          <p className="whitespace-pre-wrap text-sm text-ink">{rev.body}</p>
        </li>
      ))}
    </ol>
  );
}

function NoteCard({
  note,
  cases,
  filter,
  onChanged,
  onError,
  onHold,
}: {
  note: NoteRecord;
  cases: LegalCase[];
  filter: string;
  onChanged: () => void;
  onError: (text: string) => void;
  onHold: (id: string, held: boolean) => void;
}) {
  const { t } = useText();
  const [editing, setEditing] = useDraft<string | null>(`note-edit:${note.id}`, null);
  const [showVersions, setShowVersions] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const legalCase = note.case_id ? cases.find((c) => c.id === note.case_id) : undefined;
  // Leaving the edit box (saved or cancelled) gives the focus back to the edit button.
  const card = useRef<HTMLDivElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  useFocusBack(editing !== null, editButton, card);
  // A card being edited or asked about stays in the page while scrolled out of view.
  const held = editing !== null || asking;
  useEffect(() => {
    onHold(note.id, held);
    return () => onHold(note.id, false);
  }, [note.id, held, onHold]);
  const run = async (work: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    try {
      await work();
      after?.();
      onChanged();
    } catch (err) {
      onError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const save = () => {
    if (editing === null || !editing.trim()) return;
    void run(() => archives.updateNote(note.id, editing), () => setEditing(null));
  };
  return (
    <div ref={card} className="rounded-lg border border-slate-200 bg-white p-4 shadow-xs" data-testid="note-card">
      {editing === null ? (
        <p className="whitespace-pre-wrap text-[15px] text-ink" data-testid="note-body">{note.body}</p>
      ) : (
        <textarea
          rows={3}
          className={inputClass}
          value={editing}
          aria-label={t("notes.edit")}
          autoFocus
          onChange={(e) => setEditing(e.target.value)}
          onKeyDown={(e) => {
            if (isSubmitKey(e)) {
              e.preventDefault();
              save();
            }
          }}
          data-testid="note-edit-box"
        />
      )}
      <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-slate-600">
        {filter === "all" && legalCase && <span className="rounded bg-brand-soft px-1.5 py-0.5 text-brand-dark">{caseLabel(legalCase)}</span>}
        <span data-testid="note-date">
          {note.revision_count > 1 ? t("notes.edited", { date: formatDateTime(note.updated_at) }) : t("notes.created", { date: formatDateTime(note.created_at) })}
        </span>
        <Button variant="link" size="sm" onClick={() => setShowVersions((v) => !v)} aria-expanded={showVersions} data-testid="note-versions-toggle">
          {showVersions ? t("notes.hideVersions") : t("notes.versions", { count: note.revision_count })}
        </Button>
        <span className="ml-auto flex gap-2">
          {editing === null ? (
            <>
              <Button ref={editButton} size="sm" onClick={() => setEditing(note.body)} data-testid="note-edit">{t("notes.edit")}</Button>
              <Button size="sm" variant="danger" onClick={() => setAsking(true)} data-testid="note-delete">{t("notes.delete")}</Button>
            </>
          ) : (
            <>
              <Button size="sm" onClick={() => setEditing(null)}>{t("common.cancel")}</Button>
              <Button size="sm" variant="primary" disabled={busy || !editing.trim()} onClick={save} data-testid="note-save">{t("notes.save")}</Button>
            </>
          )}
        </span>
      </div>
      {showVersions && <Versions noteId={note.id} />}
      {asking && (
        <ConfirmDialog
          question={t("notes.confirmDelete")}
          yes={t("notes.yes")}
          no={t("notes.no")}
          danger
          busy={busy}
          testid="note-delete-question"
          onNo={() => setAsking(false)}
          onYes={() => void run(() => archives.deleteNote(note.id), () => setAsking(false))}
        />
      )}
    </div>
  );
}

// The cards in and near the view, each at its place in a list as tall as all of them.
function NoteList({ notes, cases, filter, onChanged, onError }: { notes: NoteRecord[]; cases: LegalCase[]; filter: string; onChanged: () => void; onError: (text: string) => void }) {
  const [held, setHeld] = useState<ReadonlySet<string>>(new Set());
  const onHold = useCallback((id: string, on: boolean) => {
    setHeld((prev) => {
      if (prev.has(id) === on) return prev;
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);
  const keep = notes.flatMap((n, i) => (held.has(n.id) ? [i] : []));
  const { listRef, virtualizer, items, total, margin } = useWindowedRows<HTMLUListElement>({
    count: notes.length,
    estimate: 120,
    keep,
    getKey: (i) => notes[i]!.id,
  });
  return (
    <ul ref={listRef} className="relative" style={{ height: total }} data-testid="note-list">
      {items.map((item) => {
        const note = notes[item.index]!;
        return (
          <li
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            className="absolute inset-x-0 pb-3"
            style={{ top: item.start - margin }}
          >
            <NoteCard note={note} cases={cases} filter={filter} onChanged={onChanged} onError={onError} onHold={onHold} />
          </li>
        );
      })}
    </ul>
  );
}

export function NotesTab({ archiveId, cases, filter }: { archiveId: string; cases: LegalCase[]; filter: string }) {
  const { t } = useText();
  const [draft, setDraft] = useDraft(`note-new:${archiveId}`, "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const query = useQuery({ queryKey: keys.notes(archiveId, filter), queryFn: () => archives.listNotes(archiveId, filter) });
  const changed = () => archiveChanged(archiveId);
  const add = async () => {
    if (!draft.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      await archives.createNote(archiveId, filterCaseId(filter), draft);
      setDraft("");
      changed();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const notes = query.data ?? [];
  return (
    <div className="flex flex-col gap-4" data-testid="notes-tab">
      <div className="rounded-lg border border-slate-200 bg-white p-3 shadow-xs">
        <textarea
          rows={3}
          className={inputClass}
          placeholder={t("notes.placeholder")}
          aria-label={t("notes.placeholder")}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (isSubmitKey(e)) {
              e.preventDefault();
              void add();
            }
          }}
          data-testid="note-new"
        />
        <div className="mt-2 flex justify-end">
          <Button variant="primary" disabled={busy || !draft.trim()} onClick={() => void add()} data-testid="note-add">
            {t("notes.add")}
          </Button>
        </div>
      </div>
      {(error || query.error) && (
        <Note tone="error" onClose={error ? () => setError(null) : undefined} testid="notes-error">
          {error ?? errorText(query.error)}
        </Note>
      )}
      {query.isSuccess && notes.length === 0 && <EmptyState icon={<StickyNote className="size-10" strokeWidth={1.25} />} title={t("notes.empty")} />}
      <NoteList notes={notes} cases={cases} filter={filter} onChanged={changed} onError={setError} />
    </div>
  );
}
