import { describe, expect, it } from "vitest";
import {
  dateFieldText,
  parseDateField,
  formatBilledMinutes,
  formatClock,
  formatDocumentDate,
  formatMoney,
  formatShortDate,
  formatSize,
  formatWait,
  formatWorkedSeconds,
  lineTypeName,
  nameByLanguage,
  parseDate,
  parseMoneyInput,
} from "./format";

describe("money input", () => {
  it.each([
    ["12,5", 1250],
    ["12.50", 1250],
    ["1.234,56", 123456],
    ["1,234.56", 123456],
    ["150", 15000],
    ["$ 1,234", 123400],
    ["1.234", 123400],
    ["1.234.567", 123456700],
    ["0,05", 5],
    ["12.", 1200],
    ["  7 ", 700],
    ["12,345,67", 1234567],
    ["3.999", 399900],
    ["0.125", 12500],
    ["-20", 2000],
  ])("%s gives %i cents", (input, cents) => {
    expect(parseMoneyInput(input)).toBe(cents);
  });

  it.each(["", "abc", "   ", ".", ",", "..", "USD"])("%j gives no value", (input) => {
    expect(parseMoneyInput(input)).toBeNull();
  });
});

describe("durations", () => {
  it.each([
    [0, "0:00:00"],
    [-5, "0:00:00"],
    [59, "0:00:59"],
    [3700, "1:01:40"],
    [36000, "10:00:00"],
  ])("clock of %i s is %s", (s, text) => expect(formatClock(s)).toBe(text));

  it.each([
    [0, "0 min"],
    [45, "45 min"],
    [60, "1 h 00 min"],
    [62, "1 h 02 min"],
    [605, "10 h 05 min"],
  ])("billed %i min is %s", (m, text) => expect(formatBilledMinutes(m)).toBe(text));

  it.each([
    [0, "< 1 min"],
    [59, "< 1 min"],
    [60, "1 min"],
    // Started minutes, as the report PDF counts them: 601 s are 11 min on both.
    [61, "2 min"],
    [600, "10 min"],
    [601, "11 min"],
    [3540, "59 min"],
    [3541, "1 h 00 min"],
    [3700, "1 h 02 min"],
  ])("worked %i s is %s", (s, text) => expect(formatWorkedSeconds(s)).toBe(text));

  it.each([
    [0, "1 s"],
    [0.4, "1 s"],
    [45, "45 s"],
    [59.4, "59 s"],
    [60, "1 min"],
    [61, "2 min"],
    [95, "2 min"],
    [3540, "59 min"],
    [3541, "1 h 00 min"],
    [7500, "2 h 05 min"],
  ])("wait of %d s is %s", (s, text) => expect(formatWait(s)).toBe(text));
});

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [3.45 * 1048576, "3.5 MB"],
    [1073741824, "1.00 GB"],
    [5368709120, "5.00 GB"],
  ])("%i bytes is %s", (b, text) => expect(formatSize(b)).toBe(text));
});

describe("money", () => {
  // Intl writes a narrow no-break space in some locales; compare on plain blanks.
  const plain = (s: string) => s.replace(/\s/g, " ");
  it.each([
    [123456, "USD", "en", "$1,234.56"],
    [123456, "USD", "es", "$1,234.56"],
    [-500, "USD", "en", "-$5.00"],
    [0, "USD", "es", "$0.00"],
    [1250, "EUR", "en", "€12.50"],
    [1250, "XYZ", "en", "12.50 XYZ"],
    [1250, "dollars", "es", "12.50 dollars"],
    [99, "", "en", "0.99 "],
  ])("%i cents in %s (%s) is %s", (cents, currency, lang, text) => {
    expect(plain(formatMoney(cents, currency, lang))).toBe(text);
  });
});

describe("dates", () => {
  it("reads a plain date as that calendar day", () => {
    const d = parseDate("2024-03-01");
    expect(d && [d.getFullYear(), d.getMonth(), d.getDate()]).toEqual([2024, 2, 1]);
  });
  it("gives the input back when it cannot be read", () => {
    expect(formatShortDate("not a date", "es")).toBe("not a date");
  });
  it.each([
    ["es", "1 de marzo de 2024"],
    ["en", "March 1, 2024"],
  ])("document date in %s", (lang, text) => {
    expect(formatDocumentDate("2024-03-01", lang)).toBe(text);
  });
  it.each([
    ["es", /^1 mar\.? 2024$/],
    ["en", /^Mar 1, 2024$/],
  ])("short date in %s", (lang, pattern) => {
    expect(formatShortDate("2024-03-01", lang)).toMatch(pattern);
  });
});

describe("names by language", () => {
  it.each([
    ["en", { name_es: "Consulta", name_en: "Consultation" }, "Consultation"],
    ["es", { name_es: "Consulta", name_en: "Consultation" }, "Consulta"],
    ["en-GB", { name_es: "Consulta", name_en: "Consultation" }, "Consultation"],
  ])("record name in %s", (lang, record, text) => expect(nameByLanguage(record, lang)).toBe(text));

  it.each([
    ["en", { revision_type_name_es: "Vista", revision_type_name_en: "Hearing" }, "Hearing"],
    ["es", { revision_type_name_es: "Vista", revision_type_name_en: "Hearing" }, "Vista"],
    ["es", { revision_type_name_es: null, revision_type_name_en: "Hearing" }, "—"],
    ["en", {}, "—"],
  ])("line type name in %s", (lang, line, text) => expect(lineTypeName(line, lang)).toBe(text));
});

describe("date fields", () => {
  const cases: { lang: "es" | "en"; typed: string; iso: string | null }[] = [
    { lang: "es", typed: "31/12/1980", iso: "1980-12-31" },
    { lang: "es", typed: " 1/2/2001 ", iso: "2001-02-01" },
    { lang: "en", typed: "1/2/2001", iso: "2001-01-02" },
    { lang: "en", typed: "02/29/1980", iso: "1980-02-29" },
    { lang: "en", typed: "02/29/1981", iso: null },
    { lang: "es", typed: "12/31/1980", iso: null },
    { lang: "en", typed: "1980-12-31", iso: "1980-12-31" },
    { lang: "es", typed: "31-12-1980", iso: "1980-12-31" },
    { lang: "es", typed: "31/12/80", iso: null },
    { lang: "es", typed: "mañana", iso: null },
  ];
  it.each(cases)("$lang reads $typed", ({ lang, typed, iso }) => {
    expect(parseDateField(typed, lang)).toBe(iso);
  });
  it("writes a stored date in the language's order and leaves other text alone", () => {
    expect(dateFieldText("1980-12-31", "es")).toBe("31/12/1980");
    expect(dateFieldText("1980-12-31", "en")).toBe("12/31/1980");
    expect(dateFieldText("around 1980", "en")).toBe("around 1980");
  });
});
