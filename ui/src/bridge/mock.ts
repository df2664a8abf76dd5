// A bridge with scripted answers, for the tests and for running the page in a
// plain browser. It behaves like the shell where the page can tell: unknown
// commands reject with the shell's plain text, answers are copies, and every
// call is recorded. Every answer is checked against the command's answer schema
// first: one that does not fit rejects with a MockAnswerError, so that a script
// cannot drive the page with answers the back end would never give.
import type { z } from "zod";
import { ANSWER_SCHEMAS } from "../api/commands";
import { shapeCheck } from "../api/shapeCheck";
import type { QuorvelBridge } from "./bridge";
import { MOCK_CLOUD_STATUS, mockAnswers } from "./mockData";

/**
 * A scripted answer: a value, a function of the arguments, or a rejection; `raw` is a value given
 * unchecked, for the tests of the page's own check of answers.
 */
export type MockAnswer =
  | { reject: unknown }
  | { value: unknown }
  | { raw: unknown }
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
  /** The messages of the scripted answers that did not fit their schema, in order. */
  readonly faults: string[];
}

/** A scripted answer that does not fit the command's answer schema. */
export class MockAnswerError extends Error {
  constructor(cmd: string, fault: string) {
    super(`the mock answer of ${cmd} does not fit its schema: ${fault}`);
    this.name = "MockAnswerError";
  }
}

const answerSchemas: Record<string, z.ZodType> = ANSWER_SCHEMAS;

/**
 * Where `value` first departs from the answer schema of `cmd` ("path: message"), or null when it
 * fits or the command has no schema (the shell's own operations).
 */
export function answerFault(cmd: string, value: unknown): string | null {
  if (!Object.hasOwn(answerSchemas, cmd)) return null;
  const schema = answerSchemas[cmd]!;
  if (shapeCheck(schema)?.(value)) return null;
  const parsed = schema.safeParse(value);
  if (parsed.success) return null;
  const first = parsed.error.issues[0];
  const path = first && first.path.length > 0 ? first.path.join(".") : "(the answer)";
  return `${path}: ${first?.message ?? "invalid"}`;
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
    cloud_backup_state: { value: MOCK_CLOUD_STATUS },
    cloud_share: { value: { ...MOCK_CLOUD_STATUS, auto: true, sync: true } },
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
  const faults: string[] = [];
  const checked = (cmd: string, value: unknown) => {
    const fault = answerFault(cmd, value);
    if (fault === null) return value;
    const error = new MockAnswerError(cmd, fault);
    faults.push(error.message);
    console.error(error.message);
    throw error;
  };

  return {
    os,
    calls,
    faults,
    script(more) {
      Object.assign(table, more);
    },
    invoke(cmd, args) {
      calls.push({ cmd, args: copy(args ?? {}) });
      const answer = table[cmd];
      if (answer === undefined) return Promise.reject(`Command ${cmd} not found`);
      try {
        if (typeof answer === "function")
          return Promise.resolve(answer(copy(args ?? {}))).then((value) => checked(cmd, copy(value)));
        if ("reject" in answer) return Promise.reject(copy(answer.reject));
        if ("raw" in answer) return Promise.resolve(copy(answer.raw));
        return Promise.resolve(checked(cmd, copy(answer.value)));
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
