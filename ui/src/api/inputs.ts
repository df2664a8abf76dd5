// The argument records and argument types of the page operations (the wrappers
// in commands.ts are generated from resources/commands.json). Argument records
// carry snake_case members; their contents belong to the views that build them.
import { z } from "zod";

export type { LockPolicy, Locale } from "./schemas";

export type Id = string;
export type Json = Record<string, unknown>;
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

const fraction = z.number().min(0).max(1);
/** Where an annotation is pinned: the whole file, an area, an area of a PDF page or a moment. */
export const Anchor = z.discriminatedUnion("type", [
  z.object({ type: z.literal("file") }),
  z.object({ type: z.literal("region"), x: fraction, y: fraction, w: fraction, h: fraction }),
  z.object({ type: z.literal("pdf"), page: z.number().int().min(1), x: fraction, y: fraction, w: fraction, h: fraction }),
  z.object({ type: z.literal("time"), t: z.number().min(0) }),
]);
export type Anchor = z.infer<typeof Anchor>;
/** A stored anchor as the back end answers it; one it cannot read stands for the whole file. */
export const StoredAnchor = Anchor.catch({ type: "file" });
