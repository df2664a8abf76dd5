import { describe, expect, test } from "vitest";
import { builtinFieldLabels, defaultRowKeys } from "./DefaultValues";

const saved = (...keys: string[]) => keys.map((key) => ({ key, label: key, value: "x" }));

describe("default value rows", () => {
  test.each([
    { name: "nothing saved: the three first rows", stored: [], added: [], rows: ["custom.city", "lawyer.address", "lawyer.phone"] },
    {
      name: "saved keys follow in the answer's order, the first three once",
      stored: saved("custom.court", "lawyer.phone", "custom.fee"),
      added: [],
      rows: ["custom.city", "lawyer.address", "lawyer.phone", "custom.court", "custom.fee"],
    },
    {
      name: "keys added during the visit come last, without repeats",
      stored: saved("custom.fee"),
      added: ["custom.matter", "custom.fee", "custom.city"],
      rows: ["custom.city", "lawyer.address", "lawyer.phone", "custom.fee", "custom.matter"],
    },
  ])("$name", ({ stored, added, rows }) => {
    expect(defaultRowKeys(stored, added)).toEqual(rows);
  });

  test.each([
    { lang: "es", key: "custom.city", label: "Ciudad" },
    { lang: "en", key: "custom.city", label: "City" },
    { lang: "es", key: "custom.payment_terms", label: "Condiciones de pago" },
    // A key in several templates takes the label of the first one: the affidavit's facts, not the motion's grounds.
    { lang: "es", key: "custom.fact_1", label: "Primer hecho" },
    { lang: "en", key: "custom.fact_1", label: "First fact" },
    // Keys of the known table carry their field label.
    { lang: "es", key: "client.name", label: "Nombre del cliente" },
  ])("the built-in templates of $lang label $key as $label", ({ lang, key, label }) => {
    expect(builtinFieldLabels(lang).get(key)).toBe(label);
  });

  test("no key of the other language's templates only", () => {
    const es = builtinFieldLabels("es");
    const en = builtinFieldLabels("en");
    expect([...es.keys()].sort()).toEqual([...en.keys()].sort());
    expect(es.get("custom.nonexistent")).toBeUndefined();
  });
});
