// The root's state: which start-up gate the page stands at, what the main frame around an
// open archive holds, and how far a close has gone. Every change goes through `rootReducer`, so
// the transitions read as one table of events; handlers read the state through the store, whose
// only writer is the reducer.
import type { AppStatus, CurrentSession, Profile, UnlockResult } from "../api/schemas";
import type { RestoreOpen } from "./RestoreDialog";
import type { View } from "./TopBar";

export type Migration = NonNullable<UnlockResult["migration"]>;
// Kept as message keys, not text, so that a note already shown follows a change of language.
export type SyncLine = { key: string; values?: Record<string, unknown>; reasonKey?: string };
export type SyncNote = { kind: "success" | "info" | "error"; lines: SyncLine[] };
export type TopMessage = { tone: "error" | "success" | "info"; text: string };

/** A close, from the request to the window going away. */
export type CloseFlow =
  | { phase: "idle" }
  /** The open views save their edits; `window` when the window goes once the session is closed. */
  | { phase: "saving"; window: boolean }
  /** The close-session dialog is shown. */
  | { phase: "confirming"; window: boolean }
  /** The back end says whether this computer's last changes are still to be sent. */
  | { phase: "syncing" }
  /** The window waits for the send. */
  | { phase: "waiting" }
  | { phase: "closing" };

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
  close: CloseFlow;
  /** The number of the last status load started, and of the one whose answer is shown. */
  statusAsked: number;
  statusShown: number;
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
  close: { phase: "idle" },
  statusAsked: 0,
  statusShown: 0,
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
  | { type: "load_started" }
  /** `seq` is the number the load got from "load_started". */
  | { type: "loaded"; seq: number; loaded: Loaded }
  | { type: "load_failed"; seq: number; error: string }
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
  /** The window's close button. */
  | { type: "close_requested" }
  /** The archive's own close. */
  | { type: "close_started" }
  | { type: "saved"; ok: boolean }
  | { type: "keep_working" }
  | { type: "session_closed" }
  /** The back end's answer to whether the window has to wait for a send. */
  | { type: "sync_answered"; wait: boolean }
  | { type: "destroy_failed" };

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

/** True when the answer of load `seq` is newer than the one shown. */
export function isNewerAnswer(state: RootState, seq: number): boolean {
  return seq > state.statusShown;
}

const IDLE: CloseFlow = { phase: "idle" };

/** Where a close request goes: the window's when `window`, else the archive's own. */
function requestClose(state: RootState, window: boolean): CloseFlow {
  const { close } = state;
  switch (close.phase) {
    case "idle":
      if (archiveIsOpen(state)) return { phase: "saving", window };
      return window ? { phase: "syncing" } : close;
    case "saving":
    case "confirming":
      // A window close while the archive's own is under way makes the window go after it.
      return window && !close.window ? { ...close, window } : close;
    default:
      // The window is already on its way out.
      return close;
  }
}

function closeFlow(close: CloseFlow, event: RootEvent): CloseFlow {
  switch (event.type) {
    case "saved":
      // A failed save keeps the window and the session with the unsaved edit; its view shows the error.
      return close.phase === "saving" ? (event.ok ? { phase: "confirming", window: close.window } : IDLE) : close;
    case "keep_working":
      return close.phase === "confirming" ? IDLE : close;
    case "session_closed":
      if (close.phase !== "confirming") return close;
      return close.window ? { phase: "syncing" } : IDLE;
    case "sync_answered":
      return close.phase === "syncing" ? { phase: event.wait ? "waiting" : "closing" } : close;
    case "destroy_failed":
      return close.phase === "closing" ? IDLE : close;
    default:
      return close;
  }
}

export function rootReducer(state: RootState, event: RootEvent): RootState {
  switch (event.type) {
    case "load_started":
      return { ...state, statusAsked: state.statusAsked + 1 };
    case "loaded": {
      // An answer older than the one shown is dropped.
      if (!isNewerAnswer(state, event.seq)) return state;
      const { loaded } = event;
      const unlocked = loaded.status.stage === "unlocked";
      return {
        ...state,
        gate: gateOf(state, loaded),
        status: loaded.status,
        profile: unlocked ? loaded.profile : null,
        session: unlocked ? loaded.session : null,
        currency: loaded.currency ?? state.currency,
        statusShown: event.seq,
      };
    }
    case "load_failed":
      if (!isNewerAnswer(state, event.seq)) return state;
      return { ...state, gate: { name: "load_error", error: event.error }, statusShown: event.seq };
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
    case "close_started": {
      const close = requestClose(state, event.type === "close_requested");
      return close === state.close ? state : { ...state, close };
    }
    case "session_closed":
      return { ...state, close: closeFlow(state.close, event), session: null, view: "home", defaultCase: null };
    case "saved":
    case "keep_working":
    case "sync_answered":
    case "destroy_failed": {
      const close = closeFlow(state.close, event);
      return close === state.close ? state : { ...state, close };
    }
  }
}

/** The step a close runs on entering a phase: the saves, the question to the back end, the window's end. */
export type CloseStep = "save" | "ask_sync" | "destroy";

/** The step to start when the close went from `before` to `after`, if any. */
export function closeStep(before: CloseFlow, after: CloseFlow): CloseStep | null {
  if (before.phase === after.phase) return null;
  switch (after.phase) {
    case "saving":
      return "save";
    case "syncing":
      return "ask_sync";
    case "closing":
      return "destroy";
    default:
      return null;
  }
}

export interface RootStore {
  get(): RootState;
  /** Applies the event and returns the state it leads to. */
  dispatch(event: RootEvent): RootState;
  subscribe(listener: () => void): () => void;
}

/** The root's state with the reducer as its only writer. */
export function createRootStore(initial: RootState = initialRootState): RootStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch: (event) => {
      const next = rootReducer(state, event);
      if (next !== state) {
        state = next;
        for (const listener of listeners) listener();
      }
      return next;
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The archive is open when there is an open session and it is not orphaned. */
export function archiveIsOpen(state: RootState): boolean {
  return !!state.session && !state.session.orphaned;
}
