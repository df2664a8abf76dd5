// Scripted attachments and their notes for the mock bridge, kept in memory so the page can add,
// annotate and delete files. Dropped or picked files arrive as pending sets of names.
import type { MockScript } from "./mock";
import { IMPORT_MAX_FILES } from "../api/names";

type Row = { id: string; archive_id: string; case_id: string | null; kind: string; filename: string; mime: string; size: number; blake3: string; created_at: string; annotation_count: number; preview: string | null };
type Revision = { id: string; session_id: string; anchor: unknown; body: string; created_at: string };
type Note = { id: string; attachment_id: string; anchor: unknown; body: string; created_at: string; updated_at: string; revisions: Revision[] };

const KINDS: [RegExp, string, string | null, string][] = [
  [/\.pdf$/i, "pdf", null, "application/pdf"],
  [/\.(png|jpe?g|gif|webp)$/i, "image", null, "image/png"],
  [/\.(mp3|wav|m4a|ogg)$/i, "audio", null, "audio/mpeg"],
  [/\.(mp4|webm|mov)$/i, "video", null, "video/mp4"],
  [/\.docx$/i, "other", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"],
  [/\.(csv|tsv)$/i, "other", "csv", "text/csv"],
  [/\.(txt|md)$/i, "other", "text", "text/plain"],
];
const SESSION = "mock-session";

export function attachmentMockAnswers(): MockScript {
  let seq = 0;
  const id = () => `0190a1b2-cccc-7000-8000-${String(++seq).padStart(12, "0")}`;
  const now = () => new Date().toISOString();
  let rows: Row[] = [];
  const notes: Note[] = [];
  const pending = new Map<number, string[]>();
  let token = 0;
  const row = (r: Row) => ({ ...r, annotation_count: notes.filter((n) => n.attachment_id === r.id).length });
  const note = (n: Note) => ({ id: n.id, attachment_id: n.attachment_id, anchor: n.anchor, body: n.body, created_at: n.created_at, updated_at: n.updated_at, revision_count: n.revisions.length });
  const inFilter = (r: Row, archiveId: unknown, filter: unknown) =>
    r.archive_id === archiveId && (filter === "all" || (filter === "general" ? r.case_id === null : r.case_id === filter));
  const add = (archiveId: string, caseId: string | null, filename: string, size = 1000 + filename.length * 977, created_at = now()) => {
    const [, kind, preview, mime] = KINDS.find(([re]) => re.test(filename)) ?? [null, "other", null, "application/octet-stream"];
    const r: Row = { id: id(), archive_id: archiveId, case_id: caseId, kind, filename, mime, size, blake3: "0".repeat(60) + String(seq).padStart(4, "0"), created_at, annotation_count: 0, preview };
    rows = [r, ...rows];
    return r;
  };
  const fail = (code: string, message: string) => ({ code, message, detail: null, retry_after: null, values: null });
  return {
    /** Test hook: files the next pick answers, or null for a cancel. */
    __set_pick: (args) => {
      if (args.names) pending.set(-1, args.names as string[]);
      else pending.delete(-1);
      return null;
    },
    /** Test hook: a pending set as a drop makes it. */
    __drop: (args) => {
      pending.set(++token, args.names as string[]);
      return { token, names: args.names };
    },
    /** Test hook: an attachment already stored. */
    __add_attachment: (args) => row(add(String(args.archiveId), (args.caseId as string | null) ?? null, String(args.filename), args.size as number | undefined, args.created_at as string | undefined)),
    list_attachments: (args) => rows.filter((r) => inFilter(r, args.archiveId, args.caseFilter)).map(row),
    search_attachments: () => [],
    pick_files: () => {
      const names = pending.get(-1);
      if (!names) return null;
      pending.delete(-1);
      pending.set(++token, names);
      return { token, names };
    },
    attachment_name_clashes: (args) =>
      (args.names as string[]).flatMap((name, index) => {
        const same = rows.find((r) => r.archive_id === args.archiveId && r.case_id === (args.caseId ?? null) && r.filename.toLowerCase() === name.toLowerCase());
        return same ? [{ index, name, existing_id: same.id, existing_name: same.filename, existing_created_at: same.created_at }] : [];
      }),
    import_pending: (args) => {
      const names = pending.get(args.token as number);
      // As the back end: an unknown set has expired, and a set is used up by its first import.
      if (!names) throw fail("validation", "invalid input: files expired");
      pending.delete(args.token as number);
      const skip = new Set(args.skip as number[]);
      if (names.filter((_, i) => !skip.has(i)).length > IMPORT_MAX_FILES) throw fail("validation", "invalid input: too many files");
      return names.flatMap((name, i) => (skip.has(i) ? [] : [row(add(String(args.archiveId), (args.caseId as string | null) ?? null, name))]));
    },
    move_attachment: (args) => {
      const r = rows.find((x) => x.id === args.id);
      if (!r) throw fail("not_found", "attachment not found");
      r.case_id = (args.caseId as string | null) ?? null;
      return row(r);
    },
    copy_attachment: (args) => {
      const r = rows.find((x) => x.id === args.id);
      if (!r) throw fail("not_found", "attachment not found");
      return row(add(r.archive_id, (args.caseId as string | null) ?? null, r.filename, r.size));
    },
    delete_attachment: (args) => {
      rows = rows.filter((r) => r.id !== args.id);
      return null;
    },
    save_attachment_copy: (args) => `/Users/ana/Downloads/${rows.find((r) => r.id === args.id)?.filename ?? "file"}`,
    attachment_preview: () => ({ type: "text", text: "Texto de prueba.\nSegunda línea.", truncated: false }),
    list_annotations: (args) => notes.filter((n) => n.attachment_id === args.attachmentId).map(note),
    create_annotation: (args) => {
      const at = now();
      const n: Note = { id: id(), attachment_id: String(args.attachmentId), anchor: args.anchor, body: String(args.body), created_at: at, updated_at: at, revisions: [{ id: id(), session_id: SESSION, anchor: args.anchor, body: String(args.body), created_at: at }] };
      notes.push(n);
      return note(n);
    },
    update_annotation: (args) => {
      const n = notes.find((x) => x.id === args.id);
      if (!n) throw fail("not_found", "annotation not found");
      n.anchor = args.anchor;
      n.body = String(args.body);
      n.updated_at = now();
      n.revisions.push({ id: id(), session_id: SESSION, anchor: n.anchor, body: n.body, created_at: n.updated_at });
      return note(n);
    },
    delete_annotation: (args) => {
      const i = notes.findIndex((x) => x.id === args.id);
      if (i >= 0) notes.splice(i, 1);
      return null;
    },
    annotation_revisions: (args) => notes.find((x) => x.id === args.id)?.revisions ?? [],
  };
}
