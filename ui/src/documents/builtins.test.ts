import { describe, expect, it } from "vitest";
import { BUILTIN_TEMPLATES, CATEGORIES } from "./builtins";
import { FIELD_LABELS, distinctFields, type EditorNode } from "./fields";
import { parseMarkup } from "./markup";

const types = (doc: EditorNode) => (doc.content ?? []).map((n) => n.type + (n.type === "heading" ? String(n.attrs?.level) : ""));
const text = (n: EditorNode): string => (n.text ?? "") + (n.content ?? []).map(text).join("");

describe("built-in templates", () => {
  it("are the six categories in both languages with their ids", () => {
    expect(BUILTIN_TEMPLATES.map((t) => t.id).sort()).toEqual(CATEGORIES.filter((c) => c !== "other").flatMap((c) => [c + "-en", c + "-es"]).sort());
    for (const t of BUILTIN_TEMPLATES) expect(t.id).toBe(t.category + "-" + t.language);
  });

  it.each(BUILTIN_TEMPLATES.map((t) => [t.id, t] as const))("%s parses with known field keys, labelled custom fields and no stray marks", (_id, t) => {
    const doc = parseMarkup(t.markup, t.language);
    const fields = distinctFields(doc);
    expect(fields.length).toBeGreaterThan(3);
    for (const f of fields) {
      expect(f.key in FIELD_LABELS || /^custom\.[a-z0-9_]+$/.test(f.key), f.key).toBe(true);
      if (f.key.startsWith("custom.")) expect(f.label, f.key).not.toBe(f.key.slice(7));
    }
    expect(text(doc)).not.toMatch(/\{\{|\}\}|\*/);
  });

  it.each(["services", "affidavit", "power", "demand", "motion", "nda"])("%s has the same structure and fields in both languages", (category) => {
    const [es, en] = ["es", "en"].map((l) => parseMarkup(BUILTIN_TEMPLATES.find((t) => t.id === `${category}-${l}`)!.markup, l));
    expect(types(en!)).toEqual(types(es!));
    expect(distinctFields(en!).map((f) => f.key)).toEqual(distinctFields(es!).map((f) => f.key));
  });

  it("the services agreement has its seven clauses and the fields in order of first appearance", () => {
    const doc = parseMarkup(BUILTIN_TEMPLATES.find((t) => t.id === "services-es")!.markup, "es");
    expect(types(doc)).toEqual(["heading1", "paragraph", "heading2", "paragraph", "paragraph", "paragraph", "heading2", "orderedList", "paragraph", "paragraph", "paragraph"]);
    expect(doc.content![7]!.content).toHaveLength(7);
    expect(distinctFields(doc).map((f) => f.key)).toEqual([
      "custom.city", "date.today", "lawyer.full_name", "lawyer.bar_number", "lawyer.firm_name", "client.name", "client.id_number", "client.address",
      "custom.matter", "custom.fee", "custom.payment_terms",
    ]);
  });
});
