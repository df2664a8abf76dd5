import { describe, expect, it } from "vitest";
import type { AppStatus } from "../api/schemas";
import {
  closeStep,
  createRootStore,
  initialRootState,
  rootReducer,
  type CloseFlow,
  type CloseStep,
  type Gate,
  type Loaded,
  type RootEvent,
  type RootState,
} from "./rootState";

const status = (stage: AppStatus["stage"]): AppStatus =>
  ({ stage, locale: "es", lock: { mode: "always" }, app_version: "1.1.2", schema_version: 12, latest_schema_version: 12, data_dir: "/d" }) as AppStatus;
// Each answer is numbered after the one before, as the loads that ask in turn number them.
let answers = 0;
const loaded = (stage: AppStatus["stage"], recoveryKey: string | null = null): RootEvent => ({
  type: "loaded",
  seq: ++answers,
  loaded: { status: status(stage), profile: null, session: null, currency: "EUR", recoveryKey } as Loaded,
});
const KEY = "K7QM-3XWP-RT2D-NV4H-B6JE-LC5S-YF2A-ZG3U";
const open = { session: { id: "s" }, orphaned: false } as never;
const orphan = { session: { id: "s" }, orphaned: true } as never;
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
    { name: "a failed load replaces the page", events: [loaded("unlocked"), { type: "load_failed", seq: ++answers, error: "x" }], gate: { name: "load_error", error: "x" } },
    { name: "retry loads again", events: [{ type: "load_failed", seq: ++answers, error: "x" }, { type: "retry" }], gate: { name: "loading" } },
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
    const s = run([{ type: "session", session: open }, { type: "case_filter", caseId: "c1" }, { type: "close_requested" }, { type: "saved", ok: true }, { type: "session_closed" }]);
    expect(s.close.phase).not.toBe("confirming");
    expect(s.defaultCase).toBeNull();
    expect(s.session).toBeNull();
    expect(s.close).toEqual({ phase: "syncing" });
    expect(run([{ type: "session", session: open }, { type: "close_requested" }, { type: "saved", ok: true }, { type: "keep_working" }]).close).toEqual({ phase: "idle" });
  });
});

describe("a status answer older than the one shown", () => {
  const unlocked = (profileName: string): Loaded =>
    ({ status: status("unlocked"), profile: { full_name: profileName }, session: null, currency: "EUR", recoveryKey: null }) as never;

  it("is dropped when two loads answer out of order", () => {
    const store = createRootStore();
    const first = store.dispatch({ type: "load_started" }).statusAsked;
    const second = store.dispatch({ type: "load_started" }).statusAsked;
    expect(second).toBeGreaterThan(first);
    store.dispatch({ type: "loaded", seq: second, loaded: unlocked("new") });
    const shown = store.get();
    expect(store.dispatch({ type: "loaded", seq: first, loaded: { ...unlocked("old"), status: status("locked") } })).toBe(shown);
    expect(store.dispatch({ type: "load_failed", seq: first, error: "x" })).toBe(shown);
    expect(shown.profile).toMatchObject({ full_name: "new" });
    expect(shown.gate).toEqual({ name: "sync" });
  });

  it("in order, each answer replaces the one before", () => {
    const store = createRootStore();
    const first = store.dispatch({ type: "load_started" }).statusAsked;
    const second = store.dispatch({ type: "load_started" }).statusAsked;
    store.dispatch({ type: "loaded", seq: first, loaded: unlocked("old") });
    store.dispatch({ type: "load_failed", seq: second, error: "x" });
    expect(store.get().gate).toEqual({ name: "load_error", error: "x" });
    const third = store.dispatch({ type: "load_started" }).statusAsked;
    store.dispatch({ type: "loaded", seq: third, loaded: unlocked("new") });
    expect(store.get().profile).toMatchObject({ full_name: "new" });
  });
});

describe("the close", () => {
  const idle: CloseFlow = { phase: "idle" };
  const at = (close: CloseFlow, session: RootState["session"] = open): RootState => ({ ...initialRootState, session, close });
  const table: { name: string; from: RootState; event: RootEvent; close: CloseFlow; step: CloseStep | null }[] = [
    { name: "the window's close with an archive open saves first", from: at(idle), event: { type: "close_requested" }, close: { phase: "saving", window: true }, step: "save" },
    { name: "the archive's own close saves first", from: at(idle), event: { type: "close_started" }, close: { phase: "saving", window: false }, step: "save" },
    { name: "the window's close without an archive asks about the send", from: at(idle, null), event: { type: "close_requested" }, close: { phase: "syncing" }, step: "ask_sync" },
    { name: "an orphaned session is no open archive", from: at(idle, orphan), event: { type: "close_requested" }, close: { phase: "syncing" }, step: "ask_sync" },
    { name: "the archive's close without an archive does nothing", from: at(idle, null), event: { type: "close_started" }, close: idle, step: null },
    { name: "the window's close during the archive's save makes the window go after it", from: at({ phase: "saving", window: false }), event: { type: "close_requested" }, close: { phase: "saving", window: true }, step: null },
    { name: "the window's close during the dialog makes the window go after it", from: at({ phase: "confirming", window: false }), event: { type: "close_requested" }, close: { phase: "confirming", window: true }, step: null },
    { name: "the archive's close during the window's keeps the window going", from: at({ phase: "saving", window: true }), event: { type: "close_started" }, close: { phase: "saving", window: true }, step: null },
    { name: "a saved close shows the dialog", from: at({ phase: "saving", window: true }), event: { type: "saved", ok: true }, close: { phase: "confirming", window: true }, step: null },
    { name: "a failed save keeps the window and the session", from: at({ phase: "saving", window: true }), event: { type: "saved", ok: false }, close: idle, step: null },
    { name: "keep working ends the close", from: at({ phase: "confirming", window: true }), event: { type: "keep_working" }, close: idle, step: null },
    { name: "a closed session goes on to close the window", from: at({ phase: "confirming", window: true }), event: { type: "session_closed" }, close: { phase: "syncing" }, step: "ask_sync" },
    { name: "a closed session of the archive's own close stays in the window", from: at({ phase: "confirming", window: false }), event: { type: "session_closed" }, close: idle, step: null },
    { name: "the orphan's closed session leaves the window's close as it is", from: at({ phase: "waiting" }, orphan), event: { type: "session_closed" }, close: { phase: "waiting" }, step: null },
    { name: "changes to send make the window wait", from: at({ phase: "syncing" }, null), event: { type: "sync_answered", wait: true }, close: { phase: "waiting" }, step: null },
    { name: "nothing to send closes the window", from: at({ phase: "syncing" }, null), event: { type: "sync_answered", wait: false }, close: { phase: "closing" }, step: "destroy" },
    { name: "a failed destroy lets a later close try again", from: at({ phase: "closing" }, null), event: { type: "destroy_failed" }, close: idle, step: null },
    ...(["syncing", "waiting", "closing"] as const).map((phase) => ({
      name: `a close while ${phase} is ignored`,
      from: at({ phase }, null),
      event: { type: "close_requested" } as RootEvent,
      close: { phase },
      step: null,
    })),
    { name: "a save's answer out of its phase is ignored", from: at(idle), event: { type: "saved", ok: true }, close: idle, step: null },
    { name: "an answer about the send out of its phase is ignored", from: at({ phase: "waiting" }, null), event: { type: "sync_answered", wait: false }, close: { phase: "waiting" }, step: null },
  ];
  it.each(table)("$name", ({ from, event, close, step }) => {
    const next = rootReducer(from, event);
    expect(next.close).toEqual(close);
    expect(closeStep(from.close, next.close)).toBe(step);
  });
});
