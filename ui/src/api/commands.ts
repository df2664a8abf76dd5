// The page operations: one thin wrapper per command of the back end, in named
// groups. Each passes its parameters as the listed members of one argument
// object and checks the answer's shape. Argument records carry snake_case
// members; their contents belong to the views that build them.
import { z } from "zod";
import { invoke } from "./invoke";
import * as S from "./schemas";
import type { LockPolicy, Locale } from "./schemas";

type Id = string;
type Json = Record<string, unknown>;
/** "all", "general" or a case id. */
export type CaseFilter = string;

export interface ProfileInput {
  full_name: string;
  email: string;
  firm_name: string;
  bar_number: string;
}
export interface ArchiveInput {
  kind: "person" | "entity";
  display_name: string;
  reference: string;
  person: Record<string, string> | null;
  entity: Record<string, string> | null;
}
export interface CaseInput {
  title: string;
  reference: string;
  description: string;
  status: "open" | "pending" | "on_hold" | "closed";
}
export interface CloseLine {
  revision_type_id: string;
  billed_minutes?: number;
}
export interface SessionEdit {
  lines: { revision_type_id: string; billed_minutes: number; amount_cents: number }[];
  summary: string | null;
  reason: string | null;
}
export interface RevisionTypeInput {
  id: string | null;
  name_es: string;
  name_en: string;
  pricing: "hourly" | "flat";
  rate_cents: number;
  active: boolean;
}
export interface FieldDefault {
  key: string;
  label: string;
  value: string;
}
export interface TemplateInput {
  id?: string | null;
  category: string;
  locale: string;
  name: string;
  body_json: string;
  [member: string]: unknown;
}

export const app = {
  appStatus: () => invoke("app_status", {}, S.AppStatus),
  setLocale: (locale: Locale) => invoke("set_locale", { locale }, S.Nothing),
  setup: (profile: ProfileInput, password: string, locale: Locale) =>
    invoke("setup", { profile, password, locale }, S.SetupAnswer),
  unlock: (password: string) => invoke("unlock", { password }, S.UnlockResult),
  recover: (recoveryKey: string, newPassword: string) => invoke("recover", { recoveryKey, newPassword }, S.UnlockResult),
  changePassword: (current: string, newPassword: string) =>
    invoke("change_password", { current, newPassword }, S.Nothing),
  lock: () => invoke("lock", {}, S.Nothing),
  tryAutoUnlock: () => invoke("try_auto_unlock", {}, S.Bool),
  setLockPolicy: (policy: LockPolicy, password: string) => invoke("set_lock_policy", { policy, password }, S.LockPolicy),
  getProfile: () => invoke("get_profile", {}, S.Profile),
  updateProfile: (profile: ProfileInput) => invoke("update_profile", { profile }, S.Profile),
  backupNow: () => invoke("backup_now", {}, S.Text),
};

export const archives = {
  listArchives: (query: string | null, kind: "person" | "entity" | null) =>
    invoke("list_archives", { query, kind }, z.array(S.ArchiveSummary)),
  createArchive: (input: ArchiveInput) => invoke("create_archive", { input }, S.ArchiveWithDetails),
  getArchive: (id: Id) => invoke("get_archive", { id }, S.ArchiveWithDetails),
  updateArchive: (id: Id, input: ArchiveInput) => invoke("update_archive", { id, input }, S.ArchiveWithDetails),
  openArchive: (id: Id) => invoke("open_archive", { id }, S.CurrentSession),
  currentSession: () => invoke("current_session", {}, S.CurrentSession.nullable()),
  heartbeat: () => invoke("heartbeat", {}, S.Nothing),
  closePreview: (sessionId: Id) => invoke("close_preview", { sessionId }, S.ClosePreview),
  closeSession: (sessionId: Id, lines: CloseLine[], summary: string | null, caseId: Id | null) =>
    invoke("close_session", { sessionId, lines, summary, caseId }, S.Session),
  listSessions: (archiveId: Id) => invoke("list_sessions", { archiveId }, z.array(S.Session)),
  archiveActivity: (archiveId: Id) => invoke("archive_activity", { archiveId }, z.array(S.EventEntry)),
  caseStatusHistory: (archiveId: Id) => invoke("case_status_history", { archiveId }, z.array(S.CaseStatusChange)),
  verifyLog: () => invoke("verify_log", {}, S.ChainCheck),
  listRevisionTypes: (includeInactive: boolean) => invoke("list_revision_types", { includeInactive }, z.array(S.RevisionType)),
  saveRevisionType: (input: RevisionTypeInput) => invoke("save_revision_type", { input }, S.RevisionType),
  getBillingSettings: () => invoke("get_billing_settings", {}, S.BillingSettings),
  saveBillingSettings: (settings: { currency: string; increment_minutes: number }) =>
    invoke("save_billing_settings", { settings }, S.BillingSettings),
  listNotes: (archiveId: Id, caseFilter: CaseFilter) => invoke("list_notes", { archiveId, caseFilter }, S.Records),
  createNote: (archiveId: Id, caseId: Id | null, body: string) =>
    invoke("create_note", { archiveId, caseId, body }, S.Note),
  updateNote: (noteId: Id, body: string) => invoke("update_note", { noteId, body }, S.Note),
  deleteNote: (noteId: Id) => invoke("delete_note", { noteId }, S.Nothing),
  noteRevisions: (noteId: Id) => invoke("note_revisions", { noteId }, S.Records),
  editSession: (sessionId: Id, edit: SessionEdit) => invoke("edit_session", { sessionId, edit }, S.Session),
  sessionRevisions: (sessionId: Id) => invoke("session_revisions", { sessionId }, z.array(S.SessionRevision)),
  setSessionAmounts: (sessionId: Id, amountsCents: number[], reason: string | null) =>
    invoke("set_session_amounts", { sessionId, amountsCents, reason }, S.Session),
  setArchivePhoto: (archiveId: Id, photo: string | null) =>
    invoke("set_archive_photo", { archiveId, photo }, S.Nothing),
  archivePhoto: (archiveId: Id) => invoke("archive_photo", { archiveId }, S.OptionalText),
  exportArchives: (ids: Id[], lang: Locale) => invoke("export_archives", { ids, lang }, S.ArchiveExportResults),
  deleteArchives: (ids: Id[], password: string) => invoke("delete_archives", { ids, password }, S.Count),
};

export const documents = {
  listDocuments: (archiveId: Id, caseFilter: CaseFilter) =>
    invoke("list_documents", { archiveId, caseFilter }, S.Records),
  searchDocuments: (archiveId: Id, caseFilter: CaseFilter, query: string) =>
    invoke("search_documents", { archiveId, caseFilter, query }, S.Ids),
  getDocument: (id: Id) => invoke("get_document", { id }, S.Document),
  createDocument: (archiveId: Id, caseId: Id | null, title: string, bodyJson: string, templateRef: string | null) =>
    invoke("create_document", { archiveId, caseId, title, bodyJson, templateRef }, S.Document),
  moveDocument: (id: Id, caseId: Id | null) => invoke("move_document", { id, caseId }, S.Document),
  copyDocument: (id: Id, caseId: Id | null) => invoke("copy_document", { id, caseId }, S.Document),
  updateDocument: (id: Id, title: string, bodyJson: string) =>
    invoke("update_document", { id, title, bodyJson }, S.Document),
  deleteDocument: (id: Id) => invoke("delete_document", { id }, S.Nothing),
  documentRevisions: (id: Id) => invoke("document_revisions", { id }, S.Records),
  exportDocument: (id: Id, format: "pdf" | "docx", lang: Locale, fileName: string) =>
    invoke("export_document", { id, format, lang, fileName }, S.OptionalText),
  listTemplates: () => invoke("list_templates", {}, S.Records),
  saveTemplate: (input: TemplateInput) => invoke("save_template", { input }, S.Record_),
  deleteTemplate: (id: Id) => invoke("delete_template", { id }, S.Nothing),
};

export const fields = {
  fieldMemory: (archiveId: Id) => invoke("field_memory", { archiveId }, S.Record_),
  listFieldDefaults: () => invoke("list_field_defaults", {}, S.Records),
  saveFieldDefault: (input: FieldDefault) => invoke("save_field_default", { input }, S.Records),
};

export const cases = {
  listCases: (archiveId: Id) => invoke("list_cases", { archiveId }, z.array(S.LegalCase)),
  createCase: (archiveId: Id, input: CaseInput) => invoke("create_case", { archiveId, input }, S.LegalCase),
  updateCase: (id: Id, input: CaseInput) => invoke("update_case", { id, input }, S.LegalCase),
  deleteCase: (id: Id) => invoke("delete_case", { id }, S.Nothing),
};

export const attachments = {
  listAttachments: (archiveId: Id, caseFilter: CaseFilter) =>
    invoke("list_attachments", { archiveId, caseFilter }, S.Records),
  attachmentPreview: (id: Id) => invoke("attachment_preview", { id }, S.Record_),
  searchAttachments: (archiveId: Id, caseFilter: CaseFilter, query: string) =>
    invoke("search_attachments", { archiveId, caseFilter, query }, S.Ids),
  pickFiles: () => invoke("pick_files", {}, S.PendingFiles.nullable()),
  attachmentNameClashes: (archiveId: Id, caseId: Id | null, names: string[]) =>
    invoke("attachment_name_clashes", { archiveId, caseId, names }, S.Records),
  importPending: (token: number, archiveId: Id, caseId: Id | null, skip: number[]) =>
    invoke("import_pending", { token, archiveId, caseId, skip }, S.Records),
  moveAttachment: (id: Id, caseId: Id | null) => invoke("move_attachment", { id, caseId }, S.Attachment),
  copyAttachment: (id: Id, caseId: Id | null) => invoke("copy_attachment", { id, caseId }, S.Attachment),
  deleteAttachment: (id: Id) => invoke("delete_attachment", { id }, S.Nothing),
  saveAttachmentCopy: (id: Id) => invoke("save_attachment_copy", { id }, S.OptionalText),
  listAnnotations: (attachmentId: Id) => invoke("list_annotations", { attachmentId }, S.Records),
  createAnnotation: (attachmentId: Id, anchor: unknown, body: string) =>
    invoke("create_annotation", { attachmentId, anchor, body }, S.Annotation),
  updateAnnotation: (id: Id, anchor: unknown, body: string) =>
    invoke("update_annotation", { id, anchor, body }, S.Annotation),
  deleteAnnotation: (id: Id) => invoke("delete_annotation", { id }, S.Nothing),
  annotationRevisions: (id: Id) => invoke("annotation_revisions", { id }, S.Records),
  mediaBase: () => invoke("media_base", {}, S.Text),
};

export const reports = {
  report: (filter: Json) => invoke("report", { filter }, S.Record_),
  reportTotals: (filter: Json, ranges: [string, string][]) => invoke("report_totals", { filter, ranges }, S.Records),
  exportReport: (req: Json) => invoke("export_report", { req }, S.OptionalText),
};

export const backups = {
  createBackup: () => invoke("create_backup", {}, S.BackupCreated.nullable()),
  chooseBackup: () => invoke("choose_backup", {}, S.RestoreChoice.nullable()),
  restoreBackup: (token: number, password: string) => invoke("restore_backup", { token, password }, S.OptionalText),
};

export const cloud = {
  cloudBackupState: () => invoke("cloud_backup_state", {}, S.CloudStatus),
  cloudBackups: () => invoke("cloud_backups", {}, S.CloudBackups),
  cloudBackupNow: () => invoke("cloud_backup_now", {}, S.CloudStatus),
  cloudBackupCancel: () => invoke("cloud_backup_cancel", {}, S.Nothing),
  cloudBackupSetAuto: (on: boolean) => invoke("cloud_backup_set_auto", { on }, S.CloudStatus),
  cloudBackupDelete: (id: Id) => invoke("cloud_backup_delete", { id }, S.Nothing),
  cloudBackupFetch: (id: Id) => invoke("cloud_backup_fetch", { id }, S.RestoreChoice),
  cloudSyncSet: (on: boolean) => invoke("cloud_sync_set", { on }, S.CloudStatus),
  cloudJoin: () => invoke("cloud_join", {}, S.JoinOutcome),
  cloudShare: () => invoke("cloud_share", {}, S.CloudStatus),
  cloudSyncNow: () => invoke("cloud_sync_now", {}, S.SyncOutcome),
  cloudSyncBeforeClose: () => invoke("cloud_sync_before_close", {}, S.Bool),
};

export const research = {
  researchSettings: () => invoke("research_settings", {}, S.ResearchSettings),
  saveResearchToken: (token: string | null) => invoke("save_research_token", { token }, S.Any),
  researchCategories: () => invoke("research_categories", {}, S.Any),
  researchCourts: () => invoke("research_courts", {}, S.Records),
  researchUsage: () => invoke("research_usage", {}, S.Record_),
  researchSearch: (params: Json) => invoke("research_search", { params }, S.Record_),
  researchOpinion: (id: string) => invoke("research_opinion", { id }, S.Record_),
  researchCluster: (id: string) => invoke("research_cluster", { id }, S.Record_),
  researchSaveOpinion: (archiveId: Id, caseId: Id | null, hit: Json) =>
    invoke("research_save_opinion", { archiveId, caseId, hit }, S.Record_),
  researchSaveDocket: (archiveId: Id, caseId: Id | null, hit: Json) =>
    invoke("research_save_docket", { archiveId, caseId, hit }, S.Record_),
  researchAttachPdf: (archiveId: Id, caseId: Id | null, path: string, title: string) =>
    invoke("research_attach_pdf", { archiveId, caseId, path, title }, S.Attachment),
  listResearchItems: (archiveId: Id, caseFilter: CaseFilter) =>
    invoke("list_research_items", { archiveId, caseFilter }, S.Records),
  getResearchItem: (id: Id) => invoke("get_research_item", { id }, S.Record_),
  moveResearchItem: (id: Id, caseId: Id | null) => invoke("move_research_item", { id, caseId }, S.Record_),
  copyResearchItem: (id: Id, caseId: Id | null) => invoke("copy_research_item", { id, caseId }, S.Record_),
  deleteResearchItem: (id: Id) => invoke("delete_research_item", { id }, S.Nothing),
  addResearchQuote: (itemId: Id, opinionId: Id | null, quote: string, note: string) =>
    invoke("add_research_quote", { itemId, opinionId, quote, note }, S.Record_),
  updateResearchQuote: (id: Id, note: string) => invoke("update_research_quote", { id, note }, S.Record_),
  deleteResearchQuote: (id: Id) => invoke("delete_research_quote", { id }, S.Nothing),
  researchQuoteRevisions: (id: Id) => invoke("research_quote_revisions", { id }, S.Records),
  researchOpenLink: (target: string, path?: string | null) =>
    invoke("research_open_link", { target, path: path ?? null }, S.Text),
};

/** Every group of page operations, by group name. */
export const api = { app, archives, documents, fields, cases, attachments, reports, backups, cloud, research };
