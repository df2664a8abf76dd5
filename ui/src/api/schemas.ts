// Shapes of command answers and event payloads as the page reads them.
// Objects are loose: members the page does not read pass through unchanged,
// so a newer back end that adds members does not break the page.
import { z } from "zod";

// The records the back end answers, generated from its field tables.
export * from "./records";
import * as R from "./records";

const text = z.string();
const optText = z.string().nullable().optional();
const int = z.number();

export const ErrorObject = z.looseObject({
  code: text,
  message: text.optional(),
  detail: optText,
  retry_after: int.nullable().optional(),
  values: z.record(z.string(), z.unknown()).nullable().optional(),
});
export type ErrorObject = z.infer<typeof ErrorObject>;

export const Nothing = z.null().optional().transform(() => null);
export const Text = text;
export const OptionalText = text.nullable().optional().transform((v) => v ?? null);
export const Bool = z.boolean();
export const Count = int;
export const Any = z.unknown();
export const Record_ = z.looseObject({});
export const Records = z.array(z.looseObject({}));
export const Ids = z.array(text);

export const Locale = z.enum(["es", "en"]);
export type Locale = z.infer<typeof Locale>;

export const LockPolicy = z.discriminatedUnion("mode", [
  z.looseObject({ mode: z.literal("always") }),
  z.looseObject({ mode: z.literal("after"), minutes: int }),
  z.looseObject({ mode: z.literal("never") }),
]);
export type LockPolicy = z.infer<typeof LockPolicy>;

export const Stage = z.enum(["needs_setup", "locked", "unlocked"]);
export const AppStatus = z.looseObject({
  stage: Stage,
  locale: z.string(),
  lock: LockPolicy.optional(),
  app_version: z.string().optional(),
  schema_version: int.nullable().optional(),
  latest_schema_version: int.optional(),
  data_dir: z.string().nullable().optional(),
});
export type AppStatus = z.infer<typeof AppStatus>;

export const Migration = z.looseObject({ from: int, to: int, backup: optText });
export const UnlockResult = z.looseObject({ migration: Migration.nullable().optional() });
export type UnlockResult = z.infer<typeof UnlockResult>;

export const SetupAnswer = z.looseObject({ recovery_key: text });

export const Profile = z.looseObject({
  full_name: text,
  email: text,
  firm_name: text,
  bar_number: text,
});
export type Profile = z.infer<typeof Profile>;

export const BillingSettings = z.looseObject({ currency: text, increment_minutes: int });
export type BillingSettings = z.infer<typeof BillingSettings>;

export const SessionRecord = z.looseObject({
  id: text,
  archive_id: text,
  opened_at: text,
  last_heartbeat_at: optText,
});

export const Pricing = z.enum(["hourly", "flat"]);
export type Pricing = z.infer<typeof Pricing>;
export const RevisionType = z.looseObject({
  id: text,
  name_es: text,
  name_en: text,
  pricing: Pricing,
  rate_cents: int,
  sort_order: int.optional(),
  active: z.boolean().optional(),
});
export type RevisionType = z.infer<typeof RevisionType>;

export const ClosePreview = z.looseObject({
  session_id: text.optional(),
  ends_at: optText,
  duration_s: int,
  currency: text,
  orphaned: z.boolean().optional(),
  options: z.array(
    z.looseObject({
      revision_type: RevisionType,
      charge: z.looseObject({ billed_minutes: int, amount_cents: int }),
    }),
  ),
  billed_minutes: int,
  increment_minutes: int,
});
export type ClosePreview = z.infer<typeof ClosePreview>;

export const SessionLine = z.looseObject({
  revision_type_id: optText,
  revision_type_name_es: optText,
  revision_type_name_en: optText,
  pricing: optText,
  rate_cents: int.nullable().optional(),
  billed_minutes: int.nullable().optional(),
  amount_cents: int.nullable().optional(),
});
export type SessionLine = z.infer<typeof SessionLine>;

export const Session = z.looseObject({
  id: text,
  archive_id: text.optional(),
  opened_at: text,
  last_heartbeat_at: optText,
  closed_at: optText,
  close_reason: optText,
  revision_type_id: optText,
  revision_type_name_es: optText,
  revision_type_name_en: optText,
  pricing: optText,
  rate_cents: int.nullable().optional(),
  currency: optText,
  duration_s: int.nullable().optional(),
  billed_minutes: int.nullable().optional(),
  amount_cents: int.nullable().optional(),
  summary: optText,
  case_id: optText,
  edit_count: int.optional(),
  lines: z.array(SessionLine).optional(),
});
export type Session = z.infer<typeof Session>;

const SessionSnapshot = z.looseObject({
  revision_type_name_es: optText,
  revision_type_name_en: optText,
  billed_minutes: int.nullable().optional(),
  summary: optText,
  amount_cents: int.nullable().optional(),
  lines: z.array(SessionLine).nullable().optional(),
});
export type SessionSnapshot = z.infer<typeof SessionSnapshot>;
export const SessionRevision = z.looseObject({
  id: text,
  edited_at: text,
  reason: optText,
  before: SessionSnapshot.nullable().optional(),
  after: SessionSnapshot.nullable().optional(),
});
export type SessionRevision = z.infer<typeof SessionRevision>;

export const CaseStatusChange = z.looseObject({ case_id: text, at: text, from: optText, to: text });
export type CaseStatusChange = z.infer<typeof CaseStatusChange>;
export const EventEntry = z.looseObject({
  seq: int.optional(),
  at: text,
  kind: text,
  ref_id: optText,
  payload: z.unknown().optional(),
});
export type EventEntry = z.infer<typeof EventEntry>;
export const CurrentSession = z.looseObject({
  session: SessionRecord,
  archive_name: text,
  orphaned: z.boolean(),
});
export type CurrentSession = z.infer<typeof CurrentSession>;

export const ArchiveSummary = z.looseObject({
  id: text,
  display_name: text,
  kind: z.enum(["person", "entity"]),
  reference: optText,
  has_photo: z.boolean().optional(),
  active_cases: int.optional(),
  last_opened_at: optText,
  note_count: int.optional(),
  billed_cents: int.optional(),
});
export type ArchiveSummary = z.infer<typeof ArchiveSummary>;

export const ArchiveKind = z.enum(["person", "entity"]);
export type ArchiveKind = z.infer<typeof ArchiveKind>;
/** Detail fields of an archive: every member an optional text. */
export const Details = z.record(z.string(), z.string().nullable().optional());
export type Details = z.infer<typeof Details>;
export const ArchiveWithDetails = z.looseObject({
  archive: z.looseObject({ id: text, kind: ArchiveKind, display_name: text, reference: optText }),
  person: Details.nullable().optional(),
  entity: Details.nullable().optional(),
});
export type ArchiveWithDetails = z.infer<typeof ArchiveWithDetails>;
export const ArchiveExportResult = z.looseObject({ folder: text });
export const ArchiveExportResults = z.array(ArchiveExportResult).nullable().optional().transform((v) => v ?? null);

export const CaseStatus = z.enum(["open", "pending", "on_hold", "closed"]);
export type CaseStatus = z.infer<typeof CaseStatus>;
export const LegalCase = z.looseObject({
  id: text,
  number: int,
  title: text,
  reference: optText,
  description: optText,
  status: CaseStatus,
  opened_on: optText,
  closed_on: optText,
  note_count: int.optional(),
  document_count: int.optional(),
});
export type LegalCase = z.infer<typeof LegalCase>;

export const Document = z.looseObject({ id: text, title: text, body_json: text, case_id: optText });
export const DocumentSummary = z.looseObject({ id: text, title: text, updated_at: text });
export const DocumentRow = z.looseObject({
  id: text,
  title: text,
  case_id: optText,
  updated_at: text,
  revision_count: int,
  missing_fields: z.array(text),
});
export type DocumentRow = z.infer<typeof DocumentRow>;
export const StoredDocument = z.looseObject({ id: text, title: text, body_json: text, case_id: optText, revision_count: int });
export type StoredDocument = z.infer<typeof StoredDocument>;
export const DocumentRevision = z.looseObject({ id: text, title: text, body_json: text, created_at: text });
export type DocumentRevision = z.infer<typeof DocumentRevision>;
export const UserTemplate = z.looseObject({ id: text, category: text, locale: text, name: text, body_json: text });
export type UserTemplate = z.infer<typeof UserTemplate>;
export const FieldDefaultRow = z.looseObject({ key: text, label: text, value: text });

export const AttachmentKind = z.enum(["pdf", "image", "video", "audio", "other"]);
export const Attachment = z.looseObject({
  id: text,
  filename: text,
  kind: AttachmentKind,
  size: int,
  created_at: text,
  case_id: optText,
  annotation_count: int.optional(),
  preview: optText,
});
export type Attachment = z.infer<typeof Attachment>;

export const Annotation = z.looseObject({ id: text, anchor: z.unknown(), body: text });

export const PendingFiles = z.looseObject({
  token: z.number().int().nonnegative(),
  names: z.array(text),
});
export type PendingFiles = z.infer<typeof PendingFiles>;

export const NameClash = z.looseObject({ index: int, name: text, existing_name: text });

export const CloudProgress = z.looseObject({ phase: text, done: int.optional(), total: int.optional() });
export const CloudStatus = z.looseObject({
  busy: CloudProgress.nullable().optional(),
  auto: z.boolean(),
  last_success: optText,
  last_error: optText,
  sync: z.boolean(),
  last_sync: optText,
  sync_error: optText,
  unsent: z.union([z.boolean(), int]).optional(),
  /** Unsent changes held back by a work session open on this computer. */
  waiting_for_session: z.boolean().optional(),
  /** Change sets under another data key that passes could not read and skipped. */
  skipped_sets: int.optional(),
  /** Attachment files that merged rows name and this computer has not yet got whole. */
  waiting_files: int.optional(),
  /** False when this computer holds no cloud service credentials: no cloud feature can work. */
  credentials: z.boolean().optional(),
});
export type CloudStatus = z.infer<typeof CloudStatus>;

export const CloudBackups = z.looseObject({
  backups: z.array(
    z.looseObject({ id: text, created_at: text, device_name: optText, this_device: z.boolean(), size_bytes: int }),
  ),
  used_bytes: int.nullable().optional(),
  quota_bytes: int.nullable().optional(),
  keep: int.nullable().optional(),
});
export type CloudBackups = z.infer<typeof CloudBackups>;
export type CloudBackup = CloudBackups["backups"][number];

export const BackupSummary = z.looseObject({
  created_at: optText,
  firm_name: optText,
  attachments: int.optional(),
  total_size: int.optional(),
});
export type BackupSummary = z.infer<typeof BackupSummary>;
export const RestoreChoice = z.looseObject({ token: z.number().int().nonnegative(), summary: BackupSummary });
export type RestoreChoice = z.infer<typeof RestoreChoice>;
export const BackupCreated = z.looseObject({ path: text, summary: z.looseObject({}) });

export const SyncMergedEntry = z.looseObject({ changes: int, device: text });
export const SyncMerged = z.array(SyncMergedEntry);
export type SyncMerged = z.infer<typeof SyncMerged>;

export const SyncOutcome = z.looseObject({ outcome: text, merged: SyncMerged.optional() });
export const JoinOutcome = z.union([
  z.looseObject({ outcome: z.literal("joined") }),
  z.looseObject({ outcome: z.literal("restore"), choice: RestoreChoice, device_name: text, created_at: text }),
]);
export type JoinOutcome = z.infer<typeof JoinOutcome>;

export const ChainCheck = z.looseObject({ ok: z.boolean(), entries: int, first_invalid_seq: int.nullable().optional() });

// A page of case-law results: decisions or dockets, by its kind.
export const SearchPage = z.union([R.OpinionSearchPage, R.DocketSearchPage]);
export type SearchPage = z.infer<typeof SearchPage>;
// The research categories, then their groups as [id, es, en].
export const ResearchCategories = z.tuple([z.array(R.CategoryEntry), z.array(z.tuple([text, text, text]))]);
export type ResearchCategories = z.infer<typeof ResearchCategories>;

export const UpdateInfo = z.looseObject({ version: text }).nullable().optional().transform((v) => v ?? null);
