// Shapes of command answers and event payloads as the page reads them.
// Objects are loose: members the page does not read pass through unchanged,
// so a newer back end that adds members does not break the page.
import { z } from "zod";

// The records the back end answers, generated from its field tables.
export * from "./records";
import { JoinRestore, MergedFrom, SyncReport } from "./records";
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

export const Pricing = z.enum(["hourly", "flat"]);
export type Pricing = z.infer<typeof Pricing>;

export const ArchiveKind = z.enum(["person", "entity"]);
export type ArchiveKind = z.infer<typeof ArchiveKind>;

export const CaseStatus = z.enum(["open", "pending", "on_hold", "closed"]);
export type CaseStatus = z.infer<typeof CaseStatus>;

// The remembered values of the archive's custom fields, by key.
export const FieldMemory = z.record(z.string(), z.string());
export type FieldMemory = z.infer<typeof FieldMemory>;

// The attachment preview: a tree of tagged variants, which no field table describes.
const PreviewRun = z.looseObject({ text: text, bold: z.boolean(), italic: z.boolean(), underline: z.boolean() });
// A paragraph as the back end writes it inside a table cell: without the `type` tag of a block.
export const PreviewParagraph = z.looseObject({
  heading: int,
  list: z.looseObject({ level: int, ordered: z.boolean(), number: int }).nullable(),
  align: z.enum(["left", "center", "right", "justify"]),
  runs: z.array(PreviewRun),
});
export type PreviewParagraph = z.infer<typeof PreviewParagraph>;
export const PreviewTableBlock = z.looseObject({ type: z.literal("table"), rows: z.array(z.array(z.array(PreviewParagraph))) });
export type PreviewTableBlock = z.infer<typeof PreviewTableBlock>;
const PreviewBlock = z.discriminatedUnion("type", [PreviewParagraph.extend({ type: z.literal("paragraph") }), PreviewTableBlock]);
export const AttachmentPreview = z.discriminatedUnion("type", [
  z.looseObject({ type: z.literal("table"), rows: z.array(z.array(text)), delimiter: text, total_rows: int, truncated: z.boolean() }),
  z.looseObject({ type: z.literal("text"), text: text, truncated: z.boolean() }),
  z.looseObject({ type: z.literal("document"), blocks: z.array(PreviewBlock), truncated: z.boolean() }),
]);
export type AttachmentPreview = z.infer<typeof AttachmentPreview>;

/** The event "sync-merged": rows merged from each computer in one pass. */
export const SyncMerged = z.array(MergedFrom);
export type SyncMerged = z.infer<typeof SyncMerged>;

// The answers with one shape per outcome, made of the generated records.
export const SyncOutcome = z.discriminatedUnion("outcome", [
  SyncReport.extend({ outcome: z.literal("done") }),
  z.looseObject({ outcome: z.literal("off") }),
  z.looseObject({ outcome: z.literal("failed"), code: text }),
]);
export type SyncOutcome = z.infer<typeof SyncOutcome>;
export const JoinOutcome = z.discriminatedUnion("outcome", [
  z.looseObject({ outcome: z.literal("joined") }),
  JoinRestore.extend({ outcome: z.literal("restore") }),
]);
export type JoinOutcome = z.infer<typeof JoinOutcome>;

// A page of case-law results: decisions or dockets, by its kind.
export const SearchPage = z.union([R.OpinionSearchPage, R.DocketSearchPage]);
export type SearchPage = z.infer<typeof SearchPage>;
// The research categories, then their groups as [id, es, en].
export const ResearchCategories = z.tuple([z.array(R.CategoryEntry), z.array(z.tuple([text, text, text]))]);
export type ResearchCategories = z.infer<typeof ResearchCategories>;

export const UpdateInfo = z.looseObject({ version: text }).nullable().optional().transform((v) => v ?? null);
