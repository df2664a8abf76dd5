// A bridge with scripted answers, for the tests and for running the page in a
// plain browser. It behaves like the shell where the page can tell: unknown
// commands reject with the shell's plain text, answers are copies, and every
// call is recorded.
import type { QuorvelBridge } from "./bridge";
import { mockAnswers } from "./mockData";

/** A scripted answer: a value, a function of the arguments, or a rejection. */
export type MockAnswer =
  | { reject: unknown }
  | { value: unknown }
  | ((args: Record<string, unknown>) => unknown);

export type MockScript = Record<string, MockAnswer>;

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface MockBridge extends QuorvelBridge {
  readonly calls: MockCall[];
  /** Replaces or adds scripted answers. */
  script(answers: MockScript): void;
  /** Pushes an event to the page as the back end would. */
  emit(event: string, payload: unknown): void;
  /** How many handlers listen to an event. */
  listeners(event: string): number;
}

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** The answers of an unlocked program with no clients yet, enough to drive every screen. */
export function defaultScript(): MockScript {
  return {
    ...mockAnswers(),
    try_auto_unlock: { value: false },
    app_status: {
      value: {
        stage: "unlocked",
        locale: "es",
        lock: { mode: "always" },
        app_version: "1.1.2",
        schema_version: 12,
        latest_schema_version: 12,
        data_dir: "/mock/Quorvel",
      },
    },
    set_locale: { value: null },
    pending_recovery_key: { value: null },
    confirm_recovery_key: { value: null },
    get_profile: {
      value: {
        id: "0190a1b2-0000-7000-8000-000000000000",
        full_name: "Ana Ruiz",
        email: "ana@example.com",
        firm_name: "Ruiz & Asociados",
        bar_number: "12345",
        created_at: "2025-01-10T15:00:00Z",
        updated_at: "2025-01-10T15:00:00Z",
      },
    },
    current_session: { value: null },
    get_billing_settings: { value: { currency: "USD", increment_minutes: 6 } },
    list_archives: { value: [] },
    cloud_backup_state: {
      value: {
        busy: null,
        auto: false,
        last_success: null,
        last_error: null,
        sync: false,
        last_sync: null,
        sync_error: null,
        unsent: false,
      },
    },
    cloud_sync_now: { value: { outcome: "off" } },
    cloud_sync_before_close: { value: false },
    media_base: { value: "http://127.0.0.1:1/mock-token" },
    "plugin:updater|check": { value: null },
    "plugin:window|destroy": { value: null },
  };
}

export function createMockBridge(answers: MockScript = defaultScript(), os = "macos"): MockBridge {
  const table: MockScript = { ...answers };
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const calls: MockCall[] = [];

  return {
    os,
    calls,
    script(more) {
      Object.assign(table, more);
    },
    invoke(cmd, args) {
      calls.push({ cmd, args: copy(args ?? {}) });
      const answer = table[cmd];
      if (answer === undefined) return Promise.reject(`Command ${cmd} not found`);
      try {
        if (typeof answer === "function") return Promise.resolve(answer(copy(args ?? {}))).then(copy);
        if ("reject" in answer) return Promise.reject(copy(answer.reject));
        return Promise.resolve(copy(answer.value));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      set.add(handler);
      return () => {
        handlers.get(event)?.delete(handler);
      };
    },
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(copy(payload));
    },
    listeners(event) {
      return handlers.get(event)?.size ?? 0;
    },
  };
}
