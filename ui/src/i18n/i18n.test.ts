import { afterEach, describe, expect, it } from "vitest";
import { ERROR_CODES } from "../api/names";
import { applyLanguage, currentLanguage, exists, i18n, localeTag, text } from "./index";
import { es } from "./es";
import { en } from "./en";
import { formatDateTime } from "../lib/format";

function flatten(tree: object, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(key, value);
    else for (const [k, v] of flatten(value as object, key)) out.set(k, v);
  }
  return out;
}

const esKeys = flatten(es);
const enKeys = flatten(en);
const placeholders = (s: string) => [...s.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

afterEach(() => {
  applyLanguage("es");
});

describe("translation trees", () => {
  it("have exactly the same keys in both languages", () => {
    expect([...enKeys.keys()].sort()).toEqual([...esKeys.keys()].sort());
  });

  it("have no empty text", () => {
    for (const [key, value] of [...esKeys, ...enKeys]) expect(value.trim(), key).not.toBe("");
  });

  it("use the same placeholders in both languages", () => {
    for (const [key, value] of esKeys) expect(placeholders(enKeys.get(key) ?? ""), key).toEqual(placeholders(value));
  });

  it("give every counted key both forms", () => {
    for (const key of esKeys.keys()) {
      const one = key.match(/^(.*)_one$/);
      const other = key.match(/^(.*)_other$/);
      if (one) expect(esKeys.has(`${one[1]}_other`), key).toBe(true);
      if (other) expect(esKeys.has(`${other[1]}_one`), key).toBe(true);
    }
  });

  it("have a text for every error code of the back end", () => {
    expect(ERROR_CODES.length).toBeGreaterThan(0);
    for (const code of ERROR_CODES) expect(esKeys.has(`errors.${code}`), code).toBe(true);
  });
});

describe("sentences around a date", () => {
  afterEach(() => applyLanguage("es"));
  // A morning or evening time ends in "a. m." / "p. m." in Spanish: no text puts a full stop after it.
  it.each(["es", "en"])("the left-open session's note in %s has no doubled full stop", (lang) => {
    applyLanguage(lang);
    const date = formatDateTime("2026-12-20T15:30:00Z");
    const sentence = text("close.orphanBody", { name: "Rosa Díaz", date });
    expect(sentence).toContain(date);
    expect(sentence).not.toMatch(/\.\./);
  });
});

describe("text", () => {
  it.each([
    ["es", 1, "1 nota"],
    ["es", 0, "0 notas"],
    ["es", 2, "2 notas"],
    ["en", 1, "1 note"],
    ["en", 0, "0 notes"],
    ["es", 1000000, "1000000 notas"],
  ])("notesCount in %s with %i", (lang, count, expected) => {
    applyLanguage(lang);
    expect(text("home.notesCount", { count })).toBe(expected);
  });

  it("fills placeholders without HTML escaping", () => {
    expect(text("sync.merged", { count: 3, device: "<Oficina & Casa>" })).toBe(
      "Se combinaron 3 cambios hechos en <Oficina & Casa>.",
    );
  });

  it("takes the Spanish text for a key missing in English", () => {
    i18n.addResource("es", "translation", "onlyspanish.key", "Solo en español");
    applyLanguage("en");
    expect(text("onlyspanish.key")).toBe("Solo en español");
    expect(exists("onlyspanish.key")).toBe(true);
  });

  it("gives the key itself when no language has it", () => {
    applyLanguage("en");
    expect(text("nowhere.to.be.found")).toBe("nowhere.to.be.found");
    expect(exists("nowhere.to.be.found")).toBe(false);
  });

  it.each([
    ["en", "en", "en-US"],
    ["en-GB", "en", "en-US"],
    ["es", "es", "es-PR"],
    ["fr", "es", "es-PR"],
  ])("language %s is taken as %s with locale %s", (lang, chosen, tag) => {
    expect(applyLanguage(lang)).toBe(chosen);
    expect(currentLanguage()).toBe(chosen);
    expect(localeTag()).toBe(tag);
  });
});
