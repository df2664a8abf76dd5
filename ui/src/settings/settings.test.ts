import { describe, expect, it } from "vitest";
import { applyLanguage, text } from "../i18n";
import { LOCK_OPTIONS, lockLabel, samePolicy } from "./lockOptions";
import { newRow, reloadRows, rowChanged, rowInput, rowOf } from "./rates";

describe("lock choices", () => {
  it.each([
    ["es", ["Siempre al abrir Quorvel", "Tras 5 minutos sin uso", "Tras 15 minutos sin uso", "Tras 1 hora sin uso", "Tras 8 horas sin uso", "Nunca (sin contraseña)"]],
    ["en", ["Every time Quorvel opens", "After 5 minutes unused", "After 15 minutes unused", "After 1 hour unused", "After 8 hours unused", "Never (no password)"]],
  ])("are the six options in order, 480 minutes as 8 hours (%s)", (lang, labels) => {
    applyLanguage(lang);
    expect(LOCK_OPTIONS.map((o) => { const l = lockLabel(o); return text(l.key, l.values); })).toEqual(labels);
    applyLanguage("es");
  });

  it("names 480 minutes with the hours text and the count 8", () => {
    expect(lockLabel({ mode: "after", minutes: 480 })).toEqual({ key: "lockout.afterHours", values: { count: 8 } });
    expect(lockLabel({ mode: "after", minutes: 59 })).toEqual({ key: "lockout.afterMinutes", values: { count: 59 } });
  });

  it.each([
    [{ mode: "always" }, { mode: "always" }, true],
    [{ mode: "after", minutes: 15 }, { mode: "after", minutes: 15 }, true],
    [{ mode: "after", minutes: 15 }, { mode: "after", minutes: 60 }, false],
    [{ mode: "never" }, { mode: "always" }, false],
    [{ mode: "never" }, null, false],
  ] as const)("compares %o with %o", (a, b, same) => {
    expect(samePolicy(a, b)).toBe(same);
  });
});

describe("a work-type row", () => {
  const stored = { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly" as const, rate_cents: 15000, sort_order: 1, active: true };

  it.each([
    ["150", 15000],
    ["150.5", 15050],
    ["1.234,56", 123456],
    ["$ 75", 7500],
    ["0", 0],
  ])("sends a rate typed as %s as %i cents", (typed, cents) => {
    const built = rowInput({ ...rowOf(stored), rate: typed });
    expect(built).toEqual({ input: { id: "consultation", name_es: "Consulta", name_en: "Consultation", pricing: "hourly", rate_cents: cents, active: true } });
  });

  it.each(["", "abc", "."])("refuses a rate of %j", (typed) => {
    expect(rowInput({ ...rowOf(stored), rate: typed })).toEqual({ problem: "rates.invalidRate" });
  });

  it("shows a stored rate with two decimals and counts as changed only when a value differs", () => {
    const row = rowOf(stored);
    expect(row.rate).toBe("150.00");
    expect(rowChanged(row, stored)).toBe(false);
    expect(rowChanged({ ...row, rate: "150" }, stored)).toBe(false);
    expect(rowChanged({ ...row, rate: "151" }, stored)).toBe(true);
    expect(rowChanged({ ...row, active: false }, stored)).toBe(true);
    expect(rowChanged({ ...row, pricing: "flat" }, stored)).toBe(true);
  });

  it("starts a new row hourly, at 0.00 and active, without an id", () => {
    const row = newRow("new-1");
    expect(rowChanged(row, undefined)).toBe(true);
    expect(rowInput({ ...row, name_es: " Mediación ", name_en: "Mediation" })).toEqual({
      input: { id: null, name_es: "Mediación", name_en: "Mediation", pricing: "hourly", rate_cents: 0, active: true },
    });
  });

  it("keeps what was typed into other rows when the stored types are read again", () => {
    const types = ["a", "b", "c"].map((id) => ({ ...stored, id, rate_cents: 0 }));
    const typed = types.map((ty, i) => ({ ...rowOf(ty), rate: String(100 * (i + 1)) }));
    const added = { ...newRow("new-1"), name_es: "Mediación" };
    // Row a was saved at 100: the store now holds it; b and c are still only typed.
    const after = reloadRows([...typed, added], [{ ...types[0]!, rate_cents: 10000 }, types[1]!, types[2]!], new Set(["b", "c"]));
    expect(after.map((r) => r.rate)).toEqual(["100.00", "200", "300", "0.00"]);
    expect(after[3]).toEqual(added);
    // A row nobody typed into shows the stored value again.
    expect(reloadRows(typed, types, new Set()).map((r) => r.rate)).toEqual(["0.00", "0.00", "0.00"]);
  });
});
