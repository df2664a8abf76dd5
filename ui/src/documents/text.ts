// Text rules of the documents: custom field keys and export file names.
import { foldText } from "../lib/listing";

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
