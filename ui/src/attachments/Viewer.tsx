// The viewer of one attachment: the file itself (image, PDF, audio, video or preview) and its notes.
import { useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { attachments as api } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime, formatSize } from "../lib/format";
import { queryClient } from "../lib/query";
import { mediaAddress, vaultAddress } from "../lib/shell";
import { useDraft } from "../lib/drafts";
import { refocus, useFocusBack } from "../lib/focus";
import { Button, Note } from "../components/ui";
import { AreaLayer, type Area } from "./AreaLayer";
import type { Annotation, AnnotationRevision, Attachment } from "../api/schemas";
import { anchorOrder, formatNoteTime, noteMoment, type Anchor } from "./model";
import { PdfView } from "./PdfView";
import { PreviewView } from "./PreviewView";
import { KindIcon } from "./KindIcon";

const annotationsKey = (id: string) => ["attachment", id, "annotations"] as const;

export function useAnchorLabel() {
  const { t } = useText();
  return (a: Anchor): string => {
    switch (a.type) {
      case "file":
        return t("annotations.whole");
      case "region":
        return t("annotations.region");
      case "pdf":
        return t("annotations.pageRegion", { page: a.page });
      case "time":
        return t("annotations.at", { time: formatNoteTime(a.t) });
    }
  };
}

function SaveCopy({ id, onNote, testid }: { id: string; onNote: (n: { tone: "success" | "error"; text: string }) => void; testid: string }) {
  const { t } = useText();
  return (
    <Button
      onClick={() =>
        api.saveAttachmentCopy(id).then(
          (path) => path && onNote({ tone: "success", text: t("attachments.savedCopy", { path }) }),
          (err: unknown) => onNote({ tone: "error", text: errorText(err) }),
        )
      }
      data-testid={testid}
    >
      {"⤓ " + t("attachments.saveCopy")}
    </Button>
  );
}

function NoteItem({
  n,
  note,
  selected,
  onSelect,
  onChanged,
}: {
  n: number;
  note: Annotation;
  selected: boolean;
  onSelect: () => void;
  onChanged: () => void;
}) {
  const { t, lang } = useText();
  const label = useAnchorLabel();
  const [editing, setEditing] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [versions, setVersions] = useState<AnnotationRevision[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const fail = (err: unknown) => setError(errorText(err));
  // The edit and delete buttons take the focus back when their inline form or question ends.
  const item = useRef<HTMLLIElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const deleteButton = useRef<HTMLButtonElement>(null);
  useFocusBack(editing !== null, editButton, item);
  useFocusBack(asking, deleteButton, item);
  return (
    <li ref={item} className={`rounded-md border p-3 text-sm ${selected ? "border-amber-400 bg-amber-50" : "border-slate-200 bg-white"}`} data-testid="annotation">
      <button type="button" onClick={onSelect} className="font-semibold text-brand" data-testid="annotation-select">
        {n} · {label(note.anchor)}
      </button>
      {editing === null ? (
        <p className="mt-1 whitespace-pre-wrap text-slate-800" data-testid="annotation-body">
          {note.body}
        </p>
      ) : (
        <textarea rows={3} autoFocus className="mt-1 w-full rounded border border-slate-300 p-2" value={editing} onChange={(e) => setEditing(e.target.value)} aria-label={t("annotations.placeholder")} />
      )}
      <p className="mt-1 text-xs text-slate-600">{formatDateTime(note.updated_at, lang)}</p>
      {error && <Note tone="error">{error}</Note>}
      <div className="mt-1 flex flex-wrap gap-2">
        {note.revision_count > 1 && (
          <Button
            variant="link"
            size="sm"
            onClick={() =>
              versions ? setVersions(null) : api.annotationRevisions(note.id).then(setVersions, fail)
            }
            data-testid="annotation-versions"
          >
            {t("notes.versions", { count: note.revision_count })}
          </Button>
        )}
        {editing === null ? (
          <Button ref={editButton} variant="link" size="sm" onClick={() => setEditing(note.body)} data-testid="annotation-edit">
            {t("notes.edit")}
          </Button>
        ) : (
          <>
            <Button
              variant="link"
              size="sm"
              disabled={!editing.trim()}
              onClick={() => api.updateAnnotation(note.id, note.anchor, editing).then(() => (setEditing(null), onChanged()), fail)}
              data-testid="annotation-save-edit"
            >
              {t("notes.save")}
            </Button>
            <Button variant="link" size="sm" onClick={() => setEditing(null)}>
              {t("common.cancel")}
            </Button>
          </>
        )}
        {asking ? (
          <>
            <Button variant="link" size="sm" onClick={() => api.deleteAnnotation(note.id).then(onChanged, fail)} data-testid="annotation-delete-yes">
              {t("notes.yes")}
            </Button>
            <Button variant="link" size="sm" autoFocus onClick={() => setAsking(false)} data-testid="annotation-delete-no">
              {t("notes.no")}
            </Button>
          </>
        ) : (
          <Button ref={deleteButton} variant="link" size="sm" onClick={() => setAsking(true)} data-testid="annotation-delete">
            {t("notes.delete")}
          </Button>
        )}
      </div>
      {versions && (
        <ol className="mt-2 flex flex-col gap-1 border-l-2 border-slate-200 pl-3" data-testid="annotation-version-list">
          {versions.map((v, i) => (
            <li key={v.id}>
              <p className="text-xs text-slate-600">
                {t("notes.version", { n: i + 1 })} · {formatDateTime(v.created_at, lang)}
              </p>
              <p className="whitespace-pre-wrap">{v.body}</p>
            </li>
          ))}
        </ol>
      )}
    </li>
  );
}

export function Viewer({ row, onBack }: { archiveId: string; row: Attachment; onBack: () => void }) {
  const { t } = useText();
  const label = useAnchorLabel();
  const [note, setNote] = useState<{ tone: "success" | "error"; text: string } | null>(null);
  const [pending, setPending] = useDraft<{ anchor: Anchor; body: string } | null>(`annotation:${row.id}`, null);
  const [selected, setSelected] = useState<string | null>(null);
  const [focusPage, setFocusPage] = useState<{ page: number; seq: number } | null>(null);
  const player = useRef<HTMLMediaElement | null>(null);
  // The button that started the pending note takes the focus back when the note is saved or cancelled.
  const starter = useRef<HTMLElement | null>(null);
  const begin = (anchor: Anchor) => {
    starter.current = document.activeElement instanceof HTMLButtonElement ? document.activeElement : null;
    setPending({ anchor, body: "" });
  };
  const finish = () => {
    setPending(null);
    refocus(starter.current);
    starter.current = null;
  };
  const [now, setNow] = useState(0);

  const notesQuery = useQuery({
    queryKey: annotationsKey(row.id),
    queryFn: async () => (await api.listAnnotations(row.id)).sort(anchorOrder),
  });
  const notes = notesQuery.data ?? [];
  const mediaQuery = useQuery({
    queryKey: ["attachment", row.id, "media"],
    queryFn: () => mediaAddress(row.id),
    enabled: row.kind === "audio" || row.kind === "video",
    staleTime: Infinity,
  });
  const reload = () => void queryClient.invalidateQueries({ queryKey: annotationsKey(row.id) });

  const numbered = notes.map((a, i) => ({ a, n: i + 1 }));
  const select = (a: Annotation) => {
    setSelected(a.id);
    if (a.anchor.type === "time" && player.current) player.current.currentTime = a.anchor.t;
    if (a.anchor.type === "pdf") setFocusPage((f) => ({ page: (a.anchor as { page: number }).page, seq: (f?.seq ?? 0) + 1 }));
  };
  const layer = (page: number | null) => (
    <AreaLayer
      areas={numbered.flatMap(({ a, n }) =>
        (page === null ? a.anchor.type === "region" : a.anchor.type === "pdf" && a.anchor.page === page) ? [{ id: a.id, n, area: a.anchor as Area }] : [],
      )}
      pending={pending && ((page === null && pending.anchor.type === "region") || (pending.anchor.type === "pdf" && pending.anchor.page === page)) ? (pending.anchor as Area) : null}
      selected={selected}
      onSelect={(id) => setSelected(id)}
      onArea={(area) => begin(page === null ? { type: "region", ...area } : { type: "pdf", page, ...area })}
    />
  );

  const save = async () => {
    if (!pending) return;
    try {
      await api.createAnnotation(row.id, pending.anchor, pending.body);
      finish();
      reload();
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    }
  };

  let body: React.ReactNode;
  if (row.kind === "image") {
    body = (
      <div className="relative mx-auto w-fit max-w-full" data-testid="image-view">
        <img src={vaultAddress(row.id)} alt={row.filename} className="block max-h-[75vh] max-w-full" draggable={false} />
        {layer(null)}
      </div>
    );
  } else if (row.kind === "pdf") {
    body = <PdfView url={vaultAddress(row.id)} layer={(p) => layer(p)} focusPage={focusPage} />;
  } else if (row.kind === "audio" || row.kind === "video") {
    const times = numbered.filter(({ a }) => a.anchor.type === "time");
    const src = mediaQuery.data;
    const common = {
      controls: true,
      preload: "metadata" as const,
      src,
      onTimeUpdate: (e: React.SyntheticEvent<HTMLMediaElement>) => setNow(e.currentTarget.currentTime),
      "data-testid": "media-player",
    };
    body = (
      <div className="flex flex-col gap-3">
        {mediaQuery.error ? <Note tone="error">{errorText(mediaQuery.error)}</Note> : null}
        {src &&
          (row.kind === "video" ? (
            <video ref={(el) => void (player.current = el)} className="max-h-[65vh] w-full bg-black" {...common} />
          ) : (
            <audio ref={(el) => void (player.current = el)} className="w-full" {...common} />
          ))}
        {times.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {times.map(({ a, n }) => (
              <Button key={a.id} size="sm" onClick={() => select(a)} data-testid="time-mark">
                {n} · {formatNoteTime((a.anchor as { t: number }).t)}
              </Button>
            ))}
          </div>
        )}
      </div>
    );
  } else if (row.preview) {
    body = <PreviewView id={row.id} />;
  } else {
    body = (
      <div className="flex flex-col items-center gap-3 py-10 text-center">
        <p className="text-slate-600">{t("attachments.noPreview")}</p>
        <SaveCopy id={row.id} onNote={setNote} testid="viewer-save-copy-2" />
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-3" data-testid="attachment-viewer" data-kind={row.kind}>
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="ghost" onClick={onBack} autoFocus data-testid="viewer-back">
          <ArrowLeft aria-hidden className="size-4" />
          {t("attachments.back")}
        </Button>
        <KindIcon row={row} />
        <h2 className="min-w-0 flex-1 truncate font-medium text-ink" data-testid="viewer-name">
          {row.filename} <span className="text-sm font-normal text-slate-600">· {formatSize(row.size)}</span>
        </h2>
        <SaveCopy id={row.id} onNote={setNote} testid="viewer-save-copy" />
      </div>
      {note && (
        <Note tone={note.tone} onClose={() => setNote(null)} testid="viewer-note">
          {note.text}
        </Note>
      )}
      <div className="grid gap-4 md:grid-cols-[minmax(0,1fr)_16rem] lg:grid-cols-[minmax(0,1fr)_20rem]">
        <div className="flex min-w-0 flex-col gap-2">
          {body}
          {(row.kind === "image" || row.kind === "pdf") && <p className="text-xs text-slate-600">{t("attachments.dragHint")}</p>}
        </div>
        <aside className="flex flex-col gap-3" data-testid="annotations-panel">
          <div>
            <h3 className="font-semibold text-ink">{t("annotations.title")}</h3>
            <p className="text-xs text-slate-600">{t("annotations.hint")}</p>
          </div>
          <div className="flex flex-wrap gap-2">
            {(row.kind === "audio" || row.kind === "video") && (
              <Button
                size="sm"
                onClick={() => {
                  const at = noteMoment(player.current?.currentTime ?? now);
                  player.current?.pause();
                  begin({ type: "time", t: at });
                }}
                data-testid="note-at"
              >
                {t("annotations.noteAt", { time: formatNoteTime(noteMoment(now)) })}
              </Button>
            )}
            <Button size="sm" onClick={() => begin({ type: "file" })} data-testid="note-general">
              {t("annotations.general")}
            </Button>
          </div>
          {pending && (
            <form
              className="flex flex-col gap-2 rounded-md border border-amber-300 bg-amber-50 p-3"
              data-testid="pending-note"
              onSubmit={(e) => {
                e.preventDefault();
                void save();
              }}
            >
              <p className="text-sm font-semibold">
                {t("annotations.new")} · {label(pending.anchor)}
              </p>
              <textarea
                rows={3}
                autoFocus
                className="w-full rounded border border-slate-300 bg-white p-2 text-sm"
                placeholder={t("annotations.placeholder")}
                aria-label={t("annotations.placeholder")}
                value={pending.body}
                onChange={(e) => setPending({ ...pending, body: e.target.value })}
                data-testid="pending-body"
              />
              <div className="flex gap-2">
                <Button type="submit" variant="primary" size="sm" disabled={!pending.body.trim()} data-testid="pending-save">
                  {t("annotations.save")}
                </Button>
                <Button size="sm" onClick={finish} data-testid="pending-cancel">
                  {t("common.cancel")}
                </Button>
              </div>
            </form>
          )}
          {notes.length === 0 && notesQuery.isSuccess && !pending && <p className="text-sm text-slate-600">{t("annotations.none")}</p>}
          <ol className="flex flex-col gap-2" data-testid="annotation-list">
            {numbered.map(({ a, n }) => (
              <NoteItem key={a.id} n={n} note={a} selected={selected === a.id} onSelect={() => select(a)} onChanged={reload} />
            ))}
          </ol>
        </aside>
      </div>
    </div>
  );
}
