import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, defaultScript, type MockBridge, type MockScript } from "../bridge/mock";
import { registerSaveBeforeClose } from "../lib/page";
import { advanceClose, loadStatus } from "./rootHooks";
import { createRootStore } from "./rootState";

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function shell(more: MockScript = {}): MockBridge {
  const bridge = createMockBridge({ ...defaultScript(), ...more });
  installBridge(bridge);
  return bridge;
}

const status = (stage: string) => ({ ...(defaultScript().app_status as { value: object }).value, stage });
const commands = (bridge: MockBridge) => bridge.calls.map((c) => c.cmd);
const open = { session: { id: "s" }, orphaned: false } as never;

afterEach(() => installBridge(null));

describe("the status loads", () => {
  it("keep the newer answer when two answer out of order", async () => {
    const answers = [deferred<object>(), deferred<object>()];
    let asked = 0;
    shell({ app_status: () => answers[asked++]!.promise });
    const store = createRootStore();
    const first = loadStatus(store);
    const second = loadStatus(store);
    answers[1]!.resolve(status("locked"));
    await second;
    expect(store.get().gate).toEqual({ name: "locked", recovering: false });
    answers[0]!.resolve(status("needs_setup"));
    await first;
    expect(store.get().gate).toEqual({ name: "locked", recovering: false });
    expect(store.get().status?.stage).toBe("locked");
  });
});

describe("the close's steps", () => {
  it("save once, show the dialog, and after the session ask about the send and destroy the window", async () => {
    const bridge = shell();
    const save = deferred<void>();
    let saves = 0;
    const unregister = registerSaveBeforeClose(() => {
      saves++;
      return save.promise;
    });
    try {
      const store = createRootStore();
      store.dispatch({ type: "session", session: open });
      const closing = advanceClose(store, { type: "close_requested" });
      await advanceClose(store, { type: "close_requested" });
      expect(store.get().close).toEqual({ phase: "saving", window: true });
      save.resolve();
      await closing;
      expect(saves).toBe(1);
      expect(store.get().close).toEqual({ phase: "confirming", window: true });
      expect(commands(bridge)).toEqual([]);
      await advanceClose(store, { type: "session_closed" });
      expect(commands(bridge)).toEqual(["cloud_sync_before_close", "plugin:window|destroy"]);
      expect(store.get().close).toEqual({ phase: "closing" });
    } finally {
      unregister();
    }
  });

  it("a failed save keeps the window; a failed destroy lets the next close try again", async () => {
    const unregister = registerSaveBeforeClose(() => Promise.reject(new Error("refused")));
    const store = createRootStore();
    store.dispatch({ type: "session", session: open });
    const error = console.error;
    console.error = () => {};
    try {
      await advanceClose(store, { type: "close_requested" });
      expect(store.get().close).toEqual({ phase: "idle" });
      unregister();
      store.dispatch({ type: "session", session: null });
      const bridge = shell({ "plugin:window|destroy": { reject: { code: "io", message: "", detail: null } } });
      await advanceClose(store, { type: "close_requested" });
      expect(store.get().close).toEqual({ phase: "idle" });
      await advanceClose(store, { type: "close_requested" });
      expect(commands(bridge)).toEqual(["cloud_sync_before_close", "plugin:window|destroy", "cloud_sync_before_close", "plugin:window|destroy"]);
    } finally {
      console.error = error;
      unregister();
    }
  });

  it("changes to send leave the window waiting and a further close does nothing", async () => {
    const bridge = shell({ cloud_sync_before_close: { value: true } });
    const store = createRootStore();
    await advanceClose(store, { type: "close_requested" });
    await advanceClose(store, { type: "close_requested" });
    expect(store.get().close).toEqual({ phase: "waiting" });
    expect(commands(bridge)).toEqual(["cloud_sync_before_close"]);
  });
});
