// Fill-in fields: the known keys with their labels, the values computed from the practice profile,
// the archive and the case, their merging with the client's remembered values and the defaults, and
// filling or clearing the fields of an editor document.
import { formatDocumentDate } from "../lib/format";

export interface EditorNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: EditorNode[];
  marks?: { type: string; attrs?: Record<string, unknown> }[];
  text?: string;
}

export const EMPTY_DOCUMENT: EditorNode = { type: "doc", content: [{ type: "paragraph" }] };

/** A stored body as an editor document; an unreadable one is the empty document. */
export function parseDocumentBody(json: string): EditorNode {
  try {
    const doc = JSON.parse(json) as EditorNode;
    return doc && typeof doc === "object" && doc.type === "doc" ? doc : EMPTY_DOCUMENT;
  } catch {
    return EMPTY_DOCUMENT;
  }
}

type Labels = { es: string; en: string };
export const FIELD_LABELS: Record<string, Labels> = {
  "lawyer.full_name": { es: "Nombre del abogado", en: "Attorney's name" },
  "lawyer.firm_name": { es: "Bufete", en: "Law firm" },
  "lawyer.bar_number": { es: "Núm. de colegiado", en: "Bar number" },
  "lawyer.email": { es: "Correo del abogado", en: "Attorney's email" },
  "lawyer.address": { es: "Dirección del bufete", en: "Office address" },
  "lawyer.phone": { es: "Teléfono del bufete", en: "Office phone" },
  "client.name": { es: "Nombre del cliente", en: "Client's name" },
  "client.first_name": { es: "Nombre(s) del cliente", en: "Client's first name" },
  "client.last_name": { es: "Apellidos del cliente", en: "Client's last name" },
  "client.id_number": { es: "Identificación del cliente", en: "Client's ID number" },
  "client.date_of_birth": { es: "Fecha de nacimiento", en: "Date of birth" },
  "client.address": { es: "Dirección del cliente", en: "Client's address" },
  "client.phone": { es: "Teléfono del cliente", en: "Client's phone" },
  "client.email": { es: "Correo del cliente", en: "Client's email" },
  "client.occupation": { es: "Ocupación del cliente", en: "Client's occupation" },
  "entity.legal_name": { es: "Razón social", en: "Legal name" },
  "entity.entity_type": { es: "Tipo de entidad", en: "Entity type" },
  "entity.registration_number": { es: "Núm. de registro", en: "Registration number" },
  "entity.tax_id": { es: "Núm. patronal / fiscal", en: "Tax ID" },
  "entity.representative_name": { es: "Representante", en: "Representative" },
  "entity.representative_title": { es: "Cargo del representante", en: "Representative's title" },
  "archive.reference": { es: "Núm. de caso", en: "Case number" },
  "case.title": { es: "Asunto del caso", en: "Case title" },
  "date.today": { es: "Fecha de hoy", en: "Today's date" },
};
export const FIELD_KEYS = Object.keys(FIELD_LABELS);

/** The label of a key in a language; a key outside the table shows itself without "custom.". */
export function fieldLabel(key: string, lang: string): string {
  const labels = FIELD_LABELS[key];
  if (labels) return lang === "en" ? labels.en : labels.es;
  return key.startsWith("custom.") ? key.slice("custom.".length) : key;
}

/** Keys whose value a document may keep as a default value. */
export function canBeDefault(key: string): boolean {
  return key.startsWith("custom.") || key === "lawyer.address" || key === "lawyer.phone";
}

type Loose = Record<string, unknown> | null | undefined;
export interface FieldSources {
  profile: Loose;
  record: { archive?: Loose; person?: Loose; entity?: Loose } | null | undefined;
  lang: string;
  legalCase?: Loose;
  today?: Date;
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");

/** Values computed from the profile, the archive record, the language and the case. */
export function computedValues({ profile, record, lang, legalCase, today }: FieldSources): Record<string, string> {
  const archive = record?.archive ?? null;
  const person = record?.person ?? null;
  const entity = record?.entity ?? null;
  const from = (o: Loose, k: string) => str(o?.[k]);
  const values: Record<string, string> = {
    "date.today": formatDocumentDate(today ?? new Date(), lang === "en" ? "en" : "es"),
    "lawyer.full_name": from(profile, "full_name"),
    "lawyer.firm_name": from(profile, "firm_name"),
    "lawyer.bar_number": from(profile, "bar_number"),
    "lawyer.email": from(profile, "email"),
    "client.name": from(archive, "display_name"),
    "client.first_name": from(person, "first_name"),
    "client.last_name": from(person, "last_name"),
    "client.id_number": person ? from(person, "id_number") : from(entity, "tax_id"),
    "client.date_of_birth": from(person, "date_of_birth"),
    "client.address": from(person ?? entity, "address"),
    "client.phone": from(person ?? entity, "phone"),
    "client.email": from(person ?? entity, "email"),
    "client.occupation": from(person, "occupation"),
    "entity.legal_name": entity ? from(entity, "legal_name").trim() || from(archive, "display_name") : "",
    "entity.entity_type": from(entity, "entity_type"),
    "entity.registration_number": from(entity, "registration_number"),
    "entity.tax_id": from(entity, "tax_id"),
    "entity.representative_name": from(entity, "representative_name"),
    "entity.representative_title": from(entity, "representative_title"),
    "archive.reference": from(legalCase, "reference").trim() || from(archive, "reference"),
    "case.title": from(legalCase, "title"),
  };
  return values;
}

/** For each key the first non-blank value of: computed values, the client's memory, the defaults. */
export function mergeValues(
  computed: Record<string, string>,
  memory: Record<string, unknown> | null,
  defaults: { key?: unknown; value?: unknown }[] | null,
): Record<string, string> {
  const merged: Record<string, string> = {};
  const offer = (key: string, value: unknown) => {
    if (typeof value === "string" && value.trim() && !(key in merged)) merged[key] = value;
  };
  for (const [k, v] of Object.entries(computed)) offer(k, v);
  for (const [k, v] of Object.entries(memory ?? {})) offer(k, v);
  for (const row of defaults ?? []) if (typeof row.key === "string") offer(row.key, row.value);
  return merged;
}

function mapFields(node: EditorNode, fn: (attrs: Record<string, unknown>) => Record<string, unknown>): EditorNode {
  const next: EditorNode = { ...node };
  if (node.type === "placeholder") next.attrs = fn({ key: "", label: "", value: "", ...(node.attrs ?? {}) });
  if (node.content) next.content = node.content.map((child) => mapFields(child, fn));
  return next;
}

/** Every field with a blank value takes the merged value of its key when there is one. */
export function fillFields(doc: EditorNode, values: Record<string, string>): EditorNode {
  return mapFields(doc, (attrs) => {
    const key = str(attrs.key);
    return !str(attrs.value).trim() && values[key] ? { ...attrs, value: values[key] } : attrs;
  });
}

/** Every field's value emptied. */
export function clearFields(doc: EditorNode): EditorNode {
  return mapFields(doc, (attrs) => ({ ...attrs, value: "" }));
}

export interface FieldEntry {
  key: string;
  label: string;
  value: string;
}

/** The distinct keys in order of first appearance, with the label and value of the first occurrence. */
export function distinctFields(doc: EditorNode): FieldEntry[] {
  const seen = new Map<string, FieldEntry>();
  const walk = (node: EditorNode) => {
    if (node.type === "placeholder") {
      const key = str(node.attrs?.key);
      if (!seen.has(key)) seen.set(key, { key, label: str(node.attrs?.label) || key, value: str(node.attrs?.value) });
    }
    node.content?.forEach(walk);
  };
  walk(doc);
  return [...seen.values()];
}

/** The plain text of a field: its value, or its label in brackets when empty. */
export function fieldText(attrs: { label?: unknown; value?: unknown }): string {
  const value = str(attrs.value);
  return value.trim() ? value : "[" + str(attrs.label) + "]";
}
