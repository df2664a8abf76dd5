import { describe, expect, it } from "vitest";
import type { AppStatus } from "../api/schemas";
import { initialRootState, rootReducer, type Gate, type Loaded, type RootEvent, type RootState } from "./rootState";

const status = (stage: AppStatus["stage"]): AppStatus =>
  ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" }) as AppStatus;
const loaded = (stage: AppStatus["stage"], recoveryKey: string | null = null): RootEvent => ({
  type: "loaded",
  loaded: { status: status(stage), profile: null, session: null, currency: "EUR", recoveryKey } as Loaded,
});
const KEY = "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U";
const run = (events: RootEvent[], from: RootState = initialRootState) => events.reduce(rootReducer, from);

describe("the start-up gates", () => {
  const table: { name: string; events: RootEvent[]; gate: Gate }[] = [
    { name: "start", events: [], gate: { name: "loading" } },
    { name: "no data", events: [loaded("needs_setup")], gate: { name: "needs_setup" } },
    { name: "locked", events: [loaded("locked")], gate: { name: "locked", recovering: false } },
    { name: "forgot the password", events: [loaded("locked"), { type: "recovering", on: true }], gate: { name: "locked", recovering: true } },
    { name: "a reload keeps the recovery screen", events: [loaded("locked"), { type: "recovering", on: true }, loaded("locked")], gate: { name: "locked", recovering: true } },
    { name: "unlocked at start", events: [loaded("unlocked")], gate: { name: "sync" } },
    { name: "an unconfirmed key comes first", events: [loaded("unlocked", KEY)], gate: { name: "recovery_key", key: KEY } },
    { name: "confirming the key goes on to the gate", events: [loaded("unlocked", KEY), { type: "key_confirmed" }], gate: { name: "sync" } },
    { name: "the gate ends in the main frame", events: [loaded("unlocked"), { type: "gate_ended", note: null }], gate: { name: "main" } },
    { name: "a reload after the gate stays in the main frame", events: [loaded("unlocked"), { type: "gate_ended", note: null }, loaded("unlocked")], gate: { name: "main" } },
    {
      name: "a lock makes the gate pending again",
      events: [loaded("unlocked"), { type: "gate_ended", note: null }, { type: "locked" }, loaded("locked"), { type: "unlocked", result: { migration: null } as never }, loaded("unlocked")],
      gate: { name: "sync" },
    },
    { name: "recovery ends the recovery screen", events: [loaded("locked"), { type: "recovering", on: true }, { type: "unlocked", result: {} as never }], gate: { name: "locked", recovering: false } },
    { name: "a failed load replaces the page", events: [loaded("unlocked"), { type: "load_failed", error: "x" }], gate: { name: "load_error", error: "x" } },
    { name: "retry loads again", events: [{ type: "load_failed", error: "x" }, { type: "retry" }], gate: { name: "loading" } },
  ];
  it.each(table)("$name", ({ events, gate }) => {
    expect(run(events).gate).toEqual(gate);
  });

  it("forgets profile and session while locked and keeps the currency read last", () => {
    const s = run([loaded("unlocked"), { type: "session", session: { session: { id: "s" } } as never }, loaded("locked")]);
    expect(s.session).toBeNull();
    expect(s.profile).toBeNull();
    expect(s.currency).toBe("EUR");
  });

  it("an unlock remembers the migration and returns to home; a lock forgets it", () => {
    const migration = { from: 9, to: 12, backup: null };
    let s = run([loaded("locked"), { type: "view", view: "reports" }, { type: "unlocked", result: { migration } as never }]);
    expect(s.migration).toEqual(migration);
    expect(s.view).toBe("home");
    s = run([{ type: "sync_note", note: { kind: "info", lines: [] } }, { type: "locked" }], s);
    expect(s.migration).toBeNull();
    expect(s.syncNote).toBeNull();
  });

  it("a closed session clears the dialog and the default case, and keeps closing for the window", () => {
    const s = run([{ type: "case_filter", caseId: "c1" }, { type: "close_requested" }, { type: "close_dialog", closing: true }, { type: "session_closed" }]);
    expect(s.closeDialog).toBe(false);
    expect(s.defaultCase).toBeNull();
    expect(s.closing).toBe(true);
    expect(run([{ type: "close_dialog", closing: true }, { type: "keep_working" }])).toMatchObject({ closing: false, closeDialog: false });
  });
});
