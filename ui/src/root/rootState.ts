// The root's state: which start-up gate the page stands at, and what the main frame around an
// open archive holds. Every change goes through `rootReducer`, so the transitions read as one
// table of events.
import type { AppStatus, CurrentSession, Profile, UnlockResult } from "../api/schemas";
import type { RestoreOpen } from "./RestoreDialog";
import type { View } from "./TopBar";

export type Migration = NonNullable<UnlockResult["migration"]>;
// Kept as message keys, not text, so that a note already shown follows a change of language.
export type SyncLine = { key: string; values?: Record<string, unknown>; reasonKey?: string };
export type SyncNote = { kind: "success" | "info" | "error"; lines: SyncLine[] };
export type TopMessage = { tone: "error" | "success" | "info"; text: string };

/** The start-up gates, in the order a start passes them. */
export type Gate =
  | { name: "loading" }
  | { name: "load_error"; error: string }
  | { name: "needs_setup" }
  | { name: "locked"; recovering: boolean }
  /** Unlocked, with the recovery key of set-up not yet confirmed as saved. */
  | { name: "recovery_key"; key: string }
  /** Unlocked, the first synchronisation still to run. */
  | { name: "sync" }
  | { name: "main" };

export interface RootState {
  gate: Gate;
  status: AppStatus | null;
  profile: Profile | null;
  /** The first synchronisation still has to run (at start and after every unlock or lock). */
  syncPending: boolean;
  migration: Migration | null;
  currency: string;
  session: CurrentSession | null;
  view: View;
  syncNote: SyncNote | null;
  topMessage: TopMessage | null;
  /** A window close waits for the open session to be finished. */
  closing: boolean;
  closeDialog: boolean;
  waiting: boolean;
  defaultCase: string | null;
  homeReload: number;
  restore: RestoreOpen | null;
}

export const initialRootState: RootState = {
  gate: { name: "loading" },
  status: null,
  profile: null,
  syncPending: true,
  migration: null,
  currency: "USD",
  session: null,
  view: "home",
  syncNote: null,
  topMessage: null,
  closing: false,
  closeDialog: false,
  waiting: false,
  defaultCase: null,
  homeReload: 0,
  restore: null,
};

/** What one status load found. */
export interface Loaded {
  status: AppStatus;
  /** The rest only while unlocked. */
  profile: Profile | null;
  session: CurrentSession | null;
  currency: string | null;
  recoveryKey: string | null;
}

export type RootEvent =
  | { type: "loaded"; loaded: Loaded }
  | { type: "load_failed"; error: string }
  | { type: "retry" }
  | { type: "recovering"; on: boolean }
  | { type: "unlocked"; result: UnlockResult }
  | { type: "key_confirmed" }
  | { type: "gate_ended"; note: SyncNote | null }
  | { type: "locked" }
  | { type: "view"; view: View }
  | { type: "restore"; open: RestoreOpen | null }
  | { type: "sync_note"; note: SyncNote | null }
  | { type: "merged"; note: SyncNote }
  | { type: "top_message"; message: TopMessage | null }
  | { type: "session"; session: CurrentSession | null }
  | { type: "currency"; currency: string }
  | { type: "profile"; profile: Profile }
  | { type: "case_filter"; caseId: string | null }
  | { type: "close_requested" }
  | { type: "close_dialog"; closing: boolean }
  | { type: "keep_working" }
  | { type: "session_closed" }
  | { type: "waiting" };

/** The gate an unlocked store stands at. */
function unlockedGate(syncPending: boolean, recoveryKey: string | null): Gate {
  if (recoveryKey) return { name: "recovery_key", key: recoveryKey };
  return syncPending ? { name: "sync" } : { name: "main" };
}

function gateOf(state: RootState, loaded: Loaded): Gate {
  switch (loaded.status.stage) {
    case "needs_setup":
      return { name: "needs_setup" };
    case "locked":
      return { name: "locked", recovering: state.gate.name === "locked" && state.gate.recovering };
    case "unlocked":
      return unlockedGate(state.syncPending, loaded.recoveryKey);
  }
}

export function rootReducer(state: RootState, event: RootEvent): RootState {
  switch (event.type) {
    case "loaded": {
      const { loaded } = event;
      const unlocked = loaded.status.stage === "unlocked";
      return {
        ...state,
        gate: gateOf(state, loaded),
        status: loaded.status,
        profile: unlocked ? loaded.profile : null,
        session: unlocked ? loaded.session : null,
        currency: loaded.currency ?? state.currency,
      };
    }
    case "load_failed":
      return { ...state, gate: { name: "load_error", error: event.error } };
    case "retry":
      return { ...state, gate: { name: "loading" } };
    case "recovering":
      return state.gate.name === "locked" ? { ...state, gate: { name: "locked", recovering: event.on } } : state;
    case "unlocked":
      // The gate follows from the status load that comes next.
      return {
        ...state,
        gate: state.gate.name === "locked" ? { name: "locked", recovering: false } : state.gate,
        migration: event.result.migration ?? null,
        view: "home",
        syncPending: true,
        restore: null,
      };
    case "key_confirmed":
      return state.gate.name === "recovery_key" ? { ...state, gate: unlockedGate(state.syncPending, null) } : state;
    case "gate_ended":
      return {
        ...state,
        syncPending: false,
        gate: state.gate.name === "sync" ? { name: "main" } : state.gate,
        syncNote: event.note ?? state.syncNote,
      };
    case "locked":
      return { ...state, migration: null, syncPending: true, syncNote: null };
    case "view":
      return { ...state, view: event.view };
    case "restore":
      return { ...state, restore: event.open };
    case "sync_note":
      return { ...state, syncNote: event.note };
    case "merged":
      return { ...state, syncNote: event.note, homeReload: state.homeReload + 1 };
    case "top_message":
      return { ...state, topMessage: event.message };
    case "session":
      return { ...state, session: event.session };
    case "currency":
      return { ...state, currency: event.currency };
    case "profile":
      return { ...state, profile: event.profile };
    case "case_filter":
      return { ...state, defaultCase: event.caseId };
    case "close_requested":
      return { ...state, closing: true };
    case "close_dialog":
      return { ...state, closing: event.closing, closeDialog: true };
    case "keep_working":
      return { ...state, closeDialog: false, closing: false };
    case "session_closed":
      return { ...state, closeDialog: false, session: null, view: "home", defaultCase: null };
    case "waiting":
      return { ...state, waiting: true };
  }
}

/** The archive is open when there is an open session and it is not orphaned. */
export function archiveIsOpen(state: RootState): boolean {
  return !!state.session && !state.session.orphaned;
}
