// The translation table of the page: two trees of the same shape, Spanish
// first. Spanish is the language at start and the fall-back of English.
import i18next, { type i18n as I18n } from "i18next";
import { es } from "./es";
import { en } from "./en";

export const LANGUAGES = ["es", "en"] as const;
export type Language = (typeof LANGUAGES)[number];

export const resources = { es: { translation: es }, en: { translation: en } } as const;

export const i18n: I18n = i18next.createInstance();
void i18n.init({
  resources,
  lng: "es",
  fallbackLng: "es",
  supportedLngs: [...LANGUAGES],
  interpolation: { escapeValue: false },
  nsSeparator: false,
  keySeparator: ".",
  returnNull: false,
  initAsync: false,
});

export type Values = Record<string, unknown>;

/** Whether the key has a text in the current language or in Spanish. */
export function exists(key: string): boolean {
  return i18n.exists(key);
}

/**
 * The text of a key in the current language with its placeholders filled.
 * With a numeric `count`, a key that has the forms _one and _other takes _one
 * for a count of 1 and _other for every other count.
 */
export function text(key: string, values?: Values): string {
  let full = key;
  const count = values?.count;
  if (typeof count === "number" && i18n.exists(key + "_one")) {
    full = key + (count === 1 ? "_one" : "_other");
  }
  return i18n.t(full, values ?? {}) as string;
}

export function toLanguage(value: string | null | undefined): Language {
  return typeof value === "string" && value.startsWith("en") ? "en" : "es";
}

/** The page language, "es" or "en". */
export function currentLanguage(): Language {
  return toLanguage(i18n.language);
}

/** The locale tag of numbers, money and dates for a language. */
export function localeTag(lang: string = currentLanguage()): "es-PR" | "en-US" {
  return lang.startsWith("en") ? "en-US" : "es-PR";
}

/** Switches the table and the document's language attribute at once. */
export function applyLanguage(lang: string): Language {
  const chosen = toLanguage(lang);
  if (i18n.language !== chosen) void i18n.changeLanguage(chosen);
  if (typeof document !== "undefined") document.documentElement.lang = chosen;
  return chosen;
}
