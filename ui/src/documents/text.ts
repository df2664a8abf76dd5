// Text rules of the documents: accent folding, the title search, custom field keys and export file names.

/** Unicode decomposition, combining marks removed, lower case. */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

/** True when every word of the query occurs in the folded title; a blank query matches everything. */
export function titleMatches(title: string, query: string): boolean {
  const folded = foldText(title);
  return foldText(query)
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => folded.includes(word));
}

/** The key of a custom field named `name`, or null for an empty name. */
export function customFieldKey(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  const slug = foldText(trimmed).replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
  return "custom." + (slug || "field");
}

export const MAX_FILE_NAME = 120;

/** The file name of an exported document: the title without characters file systems refuse. */
export function exportFileName(title: string, format: "pdf" | "docx"): string {
  const base = [...title.replace(/[\\/:*?"<>|]+/g, " ").replace(/\s+/g, " ").trim()].slice(0, MAX_FILE_NAME).join("").trim();
  return (base || "documento") + "." + format;
}

/** Compares titles in the page language, ignoring case and accents, numbers by value. */
export function compareTitles(a: string, b: string, lang: string): number {
  return a.localeCompare(b, lang, { sensitivity: "base", numeric: true });
}
