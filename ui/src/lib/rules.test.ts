import { describe, expect, it } from "vitest";
import { lineEstimate, readCloseMinutes, readHoursMinutes, splitMinutes, stepMinutes } from "./billing";
import type { CloudStatus } from "../api/schemas";
import { MOCK_CLOUD_STATUS } from "../bridge/mockData";
import { backupLight, progressPercent } from "./cloud";
import { parentFolder } from "./exportNote";
import { centredSquare } from "./photo";
import { passwordProblems, profileProblem } from "./validation";
import { showsBilledTime } from "../archive/HistoryTab";
import { revisionDifferences } from "../sessions/changeLog";
import { applyLanguage } from "../i18n";
import shared from "../../../tests/core/work/billing_cases.json";

// The cases the back end's billing tests check too.
describe("billing cases shared with the back end", () => {
  it("has cases", () => {
    expect(shared.line_amounts.length).toBeGreaterThan(0);
    expect(shared.closes.length).toBeGreaterThan(0);
  });
  it.each(shared.line_amounts)("$pricing at $rate_cents for $billed_minutes min is $amount_cents cents", (c) => {
    expect(lineEstimate(c.pricing, c.rate_cents, c.billed_minutes)).toBe(c.amount_cents);
  });
  it.each(shared.closes)("$billed_minutes min by $increment between the types of the lines", (c) => {
    expect(splitMinutes(c.billed_minutes, c.increment, c.lines.length)).toEqual(c.lines.map((l) => l.billed_minutes));
    for (const l of c.lines) expect(lineEstimate(l.pricing, l.rate_cents, l.billed_minutes)).toBe(l.amount_cents);
  });
});

type Split = [total: number, increment: number, n: number, lines: number[]];

describe("split of billed time", () => {
  it.each<Split>([
    [47, 6, 3, [23, 12, 12]],
    [47, 6, 2, [29, 18]],
    [47, 6, 1, [47]],
    [5, 6, 2, [5, 0]],
    [-10, 6, 2, [0, 0]],
    [0, 6, 0, []],
    ...shared.closes.map((c): Split => [c.billed_minutes, c.increment, c.lines.length, c.lines.map((l) => l.billed_minutes)]),
  ])("%i min by %i between %i types gives %j", (total, increment, n, lines) => {
    const out = splitMinutes(total, increment, n);
    expect(out).toEqual(lines);
    if (n > 0) expect(out.reduce((a, b) => a + b, 0)).toBe(Math.max(0, total));
  });
});

describe("line estimates", () => {
  it.each([
    ["hourly", 15000, -5, 0],
    [null, 6000, 60, 6000],
  ])("%s at %i for %i min is %i cents", (pricing, rate, minutes, cents) => {
    expect(lineEstimate(pricing, rate, minutes)).toBe(cents);
  });
});

describe("minutes entries", () => {
  it.each([
    ["", null],
    ["0", 0],
    ["999999", 999999],
    ["1000000", null],
    ["12a", null],
    [" 5", null],
  ])("close entry %j reads %j", (entry, value) => expect(readCloseMinutes(entry)).toBe(value));
  it.each([
    ["", 15, 1, 15],
    ["", 6, -1, 0],
    ["3", 6, -1, 0],
    ["12", 6, 1, 18],
  ])("stepping %j by %i (%i) gives %i", (entry, inc, dir, value) => expect(stepMinutes(entry, inc, dir as 1 | -1)).toBe(value));
  it.each([
    ["1666", "40", 100000],
    ["0", "100001", 100001],
    ["", "5", null],
    ["1", "x", null],
  ])("%j h %j min is %j", (h, m, total) => expect(readHoursMinutes(h, m)).toBe(total));
});

describe("profile and password rules", () => {
  it.each([
    ["full_name", "", "validation.required"],
    ["full_name", "   ", "validation.required"],
    ["firm_name", "x".repeat(200), null],
    ["firm_name", "x".repeat(201), "validation.tooLong"],
    ["email", "ana@ruiz.pr", null],
    ["email", " ana@ruiz.pr ", null],
    ["email", "ana@ruiz", "validation.email"],
    ["email", "a".repeat(201), "validation.tooLong"],
    ["bar_number", "12345", null],
  ] as const)("%s %j gives %j", (field, value, key) => {
    expect(profileProblem(field, value)?.key ?? null).toBe(key);
  });
  it.each([
    ["0123456789", "0123456789", {}],
    ["012345678", "012345678", { password: "validation.passwordMin" }],
    ["0123456789", "0123456788", { confirmation: "validation.passwordMismatch" }],
    ["", "x", { password: "validation.passwordMin", confirmation: "validation.passwordMismatch" }],
  ])("%j / %j", (pw, confirmation, keys) => {
    const found = passwordProblems(pw, confirmation);
    expect(Object.fromEntries(Object.entries(found).map(([k, v]) => [k, v?.key]))).toEqual(keys);
  });
});

describe("cloud backup light", () => {
  const base: CloudStatus = { ...MOCK_CLOUD_STATUS, auto: true };
  const now = Date.parse("2025-06-10T12:00:00Z");
  it.each([
    ["busy with a total", { busy: { phase: "uploading" as const, done: 50, total: 200 } }, "backupLight.busy", undefined],
    ["failed", { last_error: "network", last_success: "2025-06-10T11:00:00Z" }, "backupLight.failed", undefined],
    ["never", {}, "backupLight.never", undefined],
    ["36 hours old", { last_success: "2025-06-09T00:00:00Z" }, "backupLight.fresh", undefined],
    ["just over 36 hours", { last_success: "2025-06-08T23:59:00Z" }, "backupLight.stale", { count: 1 }],
    ["five days", { last_success: "2025-06-05T11:00:00Z" }, "backupLight.stale", { count: 5 }],
    ["no cloud credentials on this computer", { credentials: false, last_error: "cloud_unavailable" }, "backupLight.notSetUp", undefined],
  ])("%s", (_, more, key, values) => {
    const light = backupLight({ ...base, ...more }, now);
    expect(light.key).toBe(key);
    expect(light.values).toEqual(values);
  });
  it.each([
    [{ phase: "x", done: 1, total: 3 }, 33],
    [{ phase: "x", done: 0, total: 0 }, null],
    [{ phase: "x" }, null],
  ])("progress %j is %j", (busy, percent) => expect(progressPercent(busy as { done?: number; total?: number })).toBe(percent));
});

describe("small rules", () => {
  it.each([
    ["/Users/ana/Quorvel/María", "/Users/ana/Quorvel"],
    ["C:\\Users\\ana\\Quorvel\\Ana", "C:\\Users\\ana\\Quorvel"],
    ["plain", "plain"],
  ])("the parent of %j is %j", (path, parent) => expect(parentFolder(path)).toBe(parent));
  it.each([
    [4000, 3000, [500, 0, 3000]],
    [3000, 4000, [0, 500, 3000]],
    [256, 256, [0, 0, 256]],
    [5, 2, [1, 0, 2]],
  ])("the centred square of %i × %i is %j", (w, h, sq) => expect(centredSquare(w, h)).toEqual(sq));
  it.each([
    [2, 300, true],
    [6, 330, false],
    [5, 300, false],
    [5, 241, false],
    [5, 240, true],
    [null, 300, false],
  ])("%j billed after %i s shows the billed time: %j", (billed, duration, shown) =>
    expect(showsBilledTime({ billed_minutes: billed, duration_s: duration })).toBe(shown));
});

describe("change log differences", () => {
  it("lists the changed members in order, with per-line amounts of the same types", () => {
    applyLanguage("en");
    const line = (id: string, name: string, cents: number) => ({ revision_type_id: id, revision_type_name_es: name, revision_type_name_en: name, pricing: "hourly" as const, rate_cents: 100, billed_minutes: 30, amount_cents: cents });
    const snapshot = { revision_type_id: "a", revision_type_name_es: "A + B", revision_type_name_en: "A + B", pricing: "hourly", rate_cents: 100 };
    const before = { ...snapshot, billed_minutes: 60, summary: null, amount_cents: 3000, lines: [line("a", "A", 1000), line("b", "B", 2000)] };
    const after = { ...snapshot, billed_minutes: 60, summary: "Call", amount_cents: 3500, lines: [line("a", "A", 1500), line("b", "B", 2000)] };
    expect(revisionDifferences(before, after, "USD", "en")).toEqual([
      "Summary: — → Call",
      "Amount (USD): $30.00 → $35.00",
      "· A: $10.00 → $15.00",
    ]);
    expect(revisionDifferences(before, { ...before, billed_minutes: 72 }, "USD", "en")).toEqual(["Time: 1 h 00 min → 1 h 12 min"]);
    applyLanguage("es");
  });
});
