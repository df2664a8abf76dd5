// Scripted answers of the mock bridge in the shapes the back end sends
// (snake_case members, every member present), with a small in-memory state
// for the open work session so the page can be driven end to end.
import type { MockScript } from "./mock";
import { DETAIL_FIELDS } from "../archive/detailFields";
import { attachmentMockAnswers } from "./mockAttachments";
import { settingsMockAnswers } from "./mockSettings";
import { reportMockAnswers } from "./mockReports";
import { researchMockAnswers } from "./mockResearch";

const now = () => new Date().toISOString();
let seq = 0;
const uuid = () => `0190a1b2-0000-7000-8000-${String(++seq).padStart(12, "0")}`;

/** The cloud status of a computer with the service's credentials that never backed up or synced. */
export const MOCK_CLOUD_STATUS = {
  busy: null,
  auto: false,
  last_success: null,
  last_error: null,
  sync: false,
  last_sync: null,
  sync_error: null,
  unsent: false,
  waiting_for_session: false,
  skipped_sets: 0,
  waiting_files: 0,
  credentials: true,
};

export const MOCK_RECOVERY_KEY = "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U";

export const MOCK_REVISION_TYPES = [
  { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: 15000, sort_order: 1, active: true },
  { id: "drafting", name_es: "Redacción", name_en: "Drafting", pricing: "hourly", rate_cents: 12000, sort_order: 2, active: true },
  { id: "hearing", name_es: "Vista", name_en: "Hearing", pricing: "hourly", rate_cents: 20000, sort_order: 3, active: true },
  { id: "notarial", name_es: "Acta notarial", name_en: "Notarial act", pricing: "flat", rate_cents: 7500, sort_order: 4, active: true },
];

const PERSON_NAMES = [
  "María Isabel Rodríguez Colón", "José Antonio Rivera", "Carmen Luisa Santiago", "Luis Alberto Ortiz", "Ana Sofía Torres",
  "Pedro Juan Figueroa", "Gabriela Méndez Cruz", "Roberto Carlos Vega", "Elena Martínez Díaz", "Francisco Javier Ramos",
  "Lucía Fernández Soto", "Miguel Ángel Burgos", "Isabel Cristina Nieves",
];
const ENTITY_NAMES = [
  "Constructora del Caribe, Inc.", "Farmacia San Juan LLC", "Cooperativa Agrícola de Utuado", "Bufete Morales & Pérez, CSP",
  "Inversiones Costa Norte, Corp.", "Fundación Educativa Borinquen", "Transportes Isla Verde, Inc.",
];

/** Archive rows as `list_archives` answers them. */
export function mockArchiveRows(count: number) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const entity = i % 3 === 2;
    const entities = Math.floor(i / 3);
    const name = entity ? ENTITY_NAMES[entities % ENTITY_NAMES.length]! : PERSON_NAMES[(i - entities) % PERSON_NAMES.length]!;
    const opened = i % 5 === 4 ? null : new Date(Date.UTC(2025, 5 - (i % 6), 28 - i)).toISOString();
    rows.push({
      id: `0190a1b2-aaaa-7000-8000-${String(i + 1).padStart(12, "0")}`,
      kind: entity ? "entity" : "person",
      display_name: name,
      reference: i % 2 === 0 ? `EXP-2025-${String(101 + i)}` : null,
      updated_at: "2025-06-01T14:00:00Z",
      last_opened_at: opened,
      note_count: (i * 7) % 23,
      session_count: i % 9,
      billed_cents: i % 4 === 3 ? 0 : 125000 + i * 37550,
      active_cases: i % 4,
      has_photo: false,
    });
  }
  return rows;
}

function sessionRecord(archiveId: string, openedAt: string) {
  return {
    id: uuid(),
    archive_id: archiveId,
    opened_at: openedAt,
    last_heartbeat_at: openedAt,
    closed_at: null,
    close_reason: null,
    revision_type_id: null,
    revision_type_name_es: null,
    revision_type_name_en: null,
    pricing: null,
    rate_cents: null,
    currency: null,
    duration_s: null,
    billed_minutes: null,
    amount_cents: null,
    summary: null,
    case_id: null,
    edit_count: 0,
    lines: [] as unknown[],
  };
}

/** Answers for every command the start-up, home and archive screens use. */
export function mockAnswers(): MockScript {
  let archivesList = mockArchiveRows(0);
  let open: { session: ReturnType<typeof sessionRecord>; archive_name: string; orphaned: boolean } | null = null;
  const details = new Map<string, Record<string, unknown>>();

  const recordOf = (id: string) => {
    const row = archivesList.find((a) => a.id === id);
    const stored = details.get(id);
    if (stored) return stored;
    const kind = row?.kind ?? "person";
    const [first, ...rest] = (row?.display_name ?? "Cliente").split(" ");
    return {
      archive: {
        id,
        kind,
        display_name: row?.display_name ?? "Cliente",
        reference: row?.reference ?? null,
        status: "active",
        created_at: "2025-01-10T15:00:00Z",
        updated_at: "2025-06-01T14:00:00Z",
      },
      person: kind === "person" ? { first_name: first ?? "", last_name: rest.join(" "), id_number: null, date_of_birth: null, phone: "787-555-0142", email: null, address: null, occupation: null, notes: null } : null,
      entity: kind === "entity" ? { legal_name: row?.display_name ?? "", entity_type: "Corporación", registration_number: null, tax_id: null, representative_name: null, representative_title: null, phone: null, email: null, address: null, notes: null } : null,
    };
  };

  type MockNote = { id: string; archive_id: string; body: string; case_id: string | null; created_at: string; updated_at: string; revisions: { id: string; body: string; created_at: string }[] };
  type MockDoc = { id: string; archive_id: string; title: string; body_json: string; case_id: string | null; template_ref: string | null; created_at: string; updated_at: string; revisions: { id: string; title: string; body_json: string; created_at: string }[] };
  const notes: MockNote[] = [];
  const docs: MockDoc[] = [];
  let templates: Record<string, unknown>[] = [];
  let fieldDefaults: { key: string; label: string; value: string }[] = [];
  const inFilter = (caseId: string | null, filter: unknown) => filter === "all" || (filter === "general" ? caseId === null : caseId === filter);
  const notFound = (what: string) => ({ code: "not_found", message: `${what} not found`, detail: what, retry_after: null, values: null });
  const noteRow = (n: MockNote) => ({ id: n.id, archive_id: n.archive_id, body: n.body, case_id: n.case_id, created_at: n.created_at, updated_at: n.updated_at, revision_count: n.revisions.length });
  const missingOf = (json: string) => {
    const out: string[] = [];
    const walk = (node: { type?: string; attrs?: Record<string, unknown>; content?: unknown[] }) => {
      if (node.type === "placeholder" && !String(node.attrs?.value ?? "").trim()) {
        const label = String(node.attrs?.label ?? node.attrs?.key ?? "");
        if (!out.includes(label)) out.push(label);
      }
      (node.content as (typeof node)[] | undefined)?.forEach(walk);
    };
    try {
      walk(JSON.parse(json));
    } catch {
      // An unreadable body has no fields.
    }
    return out;
  };
  const docRecord = (d: MockDoc) => ({ id: d.id, archive_id: d.archive_id, case_id: d.case_id, title: d.title, template_ref: d.template_ref, body_json: d.body_json, created_at: d.created_at, updated_at: d.updated_at, revision_count: d.revisions.length });
  const docRow = (d: MockDoc) => ({ id: d.id, case_id: d.case_id, title: d.title, template_ref: d.template_ref, created_at: d.created_at, updated_at: d.updated_at, revision_count: d.revisions.length, missing_fields: missingOf(d.body_json) });
  const docOf = (id: unknown) => {
    const d = docs.find((x) => x.id === id);
    if (!d) throw notFound("document");
    return d;
  };
  const unlockResult = { migration: { from: 12, to: 12, backup: null } };
  return {
    ...attachmentMockAnswers(),
    setup: { value: { recovery_key: MOCK_RECOVERY_KEY } },
    unlock: { value: unlockResult },
    recover: { value: unlockResult },
    lock: () => {
      if (open && !open.orphaned) throw { code: "session_already_open", message: "an archive is open", detail: null, retry_after: null, values: null };
      return null;
    },
    choose_backup: {
      value: {
        token: 1,
        summary: { created_at: "2025-05-30T21:14:00Z", app_version: "1.1.2", schema_version: 12, firm_name: "Ruiz & Asociados", attachments: 214, total_size: 734003200 },
      },
    },
    restore_backup: { value: "/mock/Quorvel/previous-20250601-101500" },
    cloud_backup_cancel: { value: null },
    heartbeat: { value: null },
    list_archives: (args) => {
      const q = typeof args.query === "string" ? args.query.toLowerCase() : null;
      return archivesList.filter(
        (a) => (!q || a.display_name.toLowerCase().includes(q) || (a.reference ?? "").toLowerCase().includes(q)) && (!args.kind || a.kind === args.kind),
      );
    },
    /** Replaces the archive list (tests and the demo). */
    __set_archives: (args) => {
      archivesList = args.rows as typeof archivesList;
      return null;
    },
    create_archive: (args) => {
      const input = args.input as { kind: "person" | "entity"; display_name: string; reference: string };
      const id = uuid();
      archivesList = [
        { id, kind: input.kind, display_name: input.display_name, reference: input.reference || null, updated_at: now(), last_opened_at: null, note_count: 0, session_count: 0, billed_cents: 0, active_cases: 0, has_photo: false },
        ...archivesList,
      ];
      return recordOf(id);
    },
    get_archive: (args) => recordOf(String(args.id)),
    update_archive: (args) => {
      const input = args.input as { kind: string; display_name: string; reference: string; person: unknown; entity: unknown };
      const base = recordOf(String(args.id)) as { archive: Record<string, unknown> };
      // The details of the archive's kind in full, as the back end answers them.
      const kind = base.archive.kind as "person" | "entity";
      const given = ((kind === "person" ? input.person : input.entity) ?? {}) as Record<string, string | null | undefined>;
      const full = Object.fromEntries(DETAIL_FIELDS[kind].map(([name]) => [name, given[name]?.trim() || null]));
      const next = {
        archive: { ...base.archive, display_name: input.display_name, reference: input.reference || null, updated_at: now() },
        person: kind === "person" ? full : null,
        entity: kind === "entity" ? full : null,
      };
      details.set(String(args.id), next);
      return next;
    },
    archive_photo: { value: null },
    set_archive_photo: { value: null },
    open_archive: (args) => {
      if (open) throw { code: "session_already_open", message: "another archive is open", detail: null, retry_after: null, values: null };
      const id = String(args.id);
      const row = archivesList.find((a) => a.id === id);
      if (!row) throw { code: "not_found", message: "archive not found", detail: "archive", retry_after: null, values: null };
      open = { session: sessionRecord(id, now()), archive_name: row.display_name, orphaned: false };
      return open;
    },
    current_session: () => open,
    close_preview: (args) => {
      const opened = open ? Date.parse(open.session.opened_at) : Date.now();
      const duration = Math.max(0, Math.floor((Date.now() - opened) / 1000));
      const billed = Math.max(6, Math.ceil(duration / 60 / 6) * 6);
      return {
        session_id: args.sessionId,
        ends_at: now(),
        duration_s: duration,
        currency: "USD",
        orphaned: open?.orphaned ?? false,
        options: MOCK_REVISION_TYPES.map((rt) => ({
          revision_type: rt,
          charge: { billed_minutes: rt.pricing === "flat" ? 0 : billed, amount_cents: rt.pricing === "flat" ? rt.rate_cents : Math.floor((rt.rate_cents * billed + 30) / 60) },
        })),
        billed_minutes: billed,
        increment_minutes: 6,
      };
    },
    close_session: (args) => {
      if (!open || open.session.id !== args.sessionId) throw { code: "session_closed", message: "session closed", detail: null, retry_after: null, values: null };
      const closed = { ...open.session, closed_at: now(), close_reason: open.orphaned ? "recovered" : "user", summary: (args.summary as string | null) ?? null, case_id: (args.caseId as string | null) ?? null, currency: "USD" };
      open = null;
      return closed;
    },
    list_cases: { value: [] },
    create_case: (args) => {
      const input = args.input as Record<string, unknown>;
      return { id: uuid(), archive_id: args.archiveId, number: 1, title: input.title, reference: input.reference || null, description: input.description || null, status: input.status, opened_on: now().slice(0, 10), closed_on: null, created_at: now(), updated_at: now(), note_count: 0, document_count: 0 };
    },
    update_case: (args) => {
      const input = args.input as Record<string, unknown>;
      return { id: args.id, archive_id: "", number: 1, title: input.title, reference: input.reference || null, description: input.description || null, status: input.status, opened_on: now().slice(0, 10), closed_on: input.status === "closed" ? now().slice(0, 10) : null, created_at: now(), updated_at: now(), note_count: 0, document_count: 0 };
    },
    delete_case: { value: null },
    list_sessions: { value: [] },
    archive_activity: { value: [] },
    case_status_history: { value: [] },
    session_revisions: { value: [] },
    edit_session: (args) => ({ ...sessionRecord("", now()), id: args.sessionId, closed_at: now(), edit_count: 1 }),
    set_session_amounts: (args) => ({ ...sessionRecord("", now()), id: args.sessionId, closed_at: now(), edit_count: 1 }),
    export_archives: (args) =>
      (args.ids as string[]).map((id) => ({ folder: `/Users/ana/Documents/Quorvel/${archivesList.find((a) => a.id === id)?.display_name ?? id}`, notes: 3, documents: 2, attachments: 5, research: 0 })),
    list_notes: (args) =>
      notes.filter((n) => n.archive_id === args.archiveId && inFilter(n.case_id, args.caseFilter)).sort((a, b) => b.updated_at.localeCompare(a.updated_at)).map(noteRow),
    create_note: (args) => {
      const at = now();
      const note: MockNote = { id: uuid(), archive_id: String(args.archiveId), body: String(args.body), case_id: (args.caseId as string | null) ?? null, created_at: at, updated_at: at, revisions: [{ id: uuid(), body: String(args.body), created_at: at }] };
      notes.push(note);
      return noteRow(note);
    },
    update_note: (args) => {
      const note = notes.find((n) => n.id === args.noteId);
      if (!note) throw notFound("note");
      note.body = String(args.body);
      note.updated_at = now();
      note.revisions.push({ id: uuid(), body: note.body, created_at: note.updated_at });
      return noteRow(note);
    },
    delete_note: (args) => {
      const i = notes.findIndex((n) => n.id === args.noteId);
      if (i < 0) throw notFound("note");
      notes.splice(i, 1);
      return null;
    },
    note_revisions: (args) => {
      const note = notes.find((n) => n.id === args.noteId);
      return (note?.revisions ?? []).map((r) => ({ ...r, note_id: note?.id, session_id: "mock-session" }));
    },
    list_documents: (args) =>
      docs.filter((d) => d.archive_id === args.archiveId && inFilter(d.case_id, args.caseFilter)).sort((a, b) => b.updated_at.localeCompare(a.updated_at)).map(docRow),
    search_documents: (args) => {
      const q = String(args.query).toLowerCase();
      return docs.filter((d) => d.archive_id === args.archiveId && inFilter(d.case_id, args.caseFilter) && (d.title + " " + d.body_json).toLowerCase().includes(q)).map((d) => d.id);
    },
    get_document: (args) => docRecord(docOf(args.id)),
    create_document: (args) => {
      const at = now();
      const d: MockDoc = { id: uuid(), archive_id: String(args.archiveId), title: String(args.title), body_json: String(args.bodyJson), case_id: (args.caseId as string | null) ?? null, template_ref: (args.templateRef as string | null) ?? null, created_at: at, updated_at: at, revisions: [] };
      d.revisions.push({ id: uuid(), title: d.title, body_json: d.body_json, created_at: at });
      docs.push(d);
      return docRecord(d);
    },
    update_document: (args) => {
      const d = docOf(args.id);
      d.title = String(args.title);
      d.body_json = String(args.bodyJson);
      d.updated_at = now();
      d.revisions.push({ id: uuid(), title: d.title, body_json: d.body_json, created_at: d.updated_at });
      return docRecord(d);
    },
    export_document: (args) => {
      docOf(args.id);
      return `/Users/ana/Documents/${String(args.fileName)}`;
    },
    move_document: (args) => {
      const d = docOf(args.id);
      d.case_id = (args.caseId as string | null) ?? null;
      return docRecord(d);
    },
    copy_document: (args) => {
      const from = docOf(args.id);
      const at = now();
      const d: MockDoc = { ...from, id: uuid(), case_id: (args.caseId as string | null) ?? null, created_at: at, updated_at: at, revisions: [{ id: uuid(), title: from.title, body_json: from.body_json, created_at: at }] };
      docs.push(d);
      return docRecord(d);
    },
    delete_document: (args) => {
      docs.splice(docs.indexOf(docOf(args.id)), 1);
      return null;
    },
    document_revisions: (args) => {
      const d = docOf(args.id);
      return d.revisions.map((r) => ({ id: r.id, document_id: d.id, session_id: "mock-session", title: r.title, body_json: r.body_json, created_at: r.created_at }));
    },
    list_templates: () => templates,
    save_template: (args) => {
      const input = args.input as Record<string, unknown>;
      const id = (input.id as string | null | undefined) ?? uuid();
      const row = { id, name: input.name, category: input.category, locale: input.locale, description: input.description ?? null, based_on: input.based_on ?? null, body_json: input.body_json, updated_at: now() };
      templates = [...templates.filter((t) => t.id !== id), row];
      return row;
    },
    delete_template: (args) => {
      templates = templates.filter((t) => t.id !== args.id);
      return null;
    },
    field_memory: { value: {} },
    list_field_defaults: () => fieldDefaults,
    save_field_default: (args) => {
      const input = args.input as { key: string; label: string; value: string };
      fieldDefaults = [...fieldDefaults.filter((d) => d.key !== input.key), ...(input.value ? [input] : [])];
      return fieldDefaults;
    },
    delete_archives: (args) => {
      const ids = args.ids as string[];
      archivesList = archivesList.filter((a) => !ids.includes(a.id));
      return ids.length;
    },
    ...settingsMockAnswers(),
    ...reportMockAnswers(),
    // The research answers keep the token saved through the research view's own form.
    ...researchMockAnswers(),
  };
}

/** A practice with twenty clients, for the demo page and screenshots. */
export function demoAnswers(): MockScript {
  const script = mockAnswers();
  const set = script.__set_archives as (args: Record<string, unknown>) => unknown;
  set({ rows: mockArchiveRows(20) });
  return script;
}
