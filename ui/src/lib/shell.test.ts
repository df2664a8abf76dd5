import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, type MockBridge } from "../bridge/mock";
import { MOCK_CLOUD_STATUS } from "../bridge/mockData";
import { onCloudBackup, onFilesDropped, onSyncMerged } from "./events";
import { mediaAddress, resetMediaBase, vaultAddress } from "./shell";
import { registerSaveBeforeClose, saveAllBeforeClose } from "./page";

let mock: MockBridge;
beforeEach(() => {
  mock = createMockBridge({ media_base: { value: "http://127.0.0.1:5555/tok" } });
  installBridge(mock);
  resetMediaBase();
});
afterAll(() => {
  installBridge(null);
  vi.restoreAllMocks();
});

describe("attachment addresses", () => {
  it.each([
    ["macos", "0190-ab", "vault://localhost/0190-ab"],
    ["linux", "a b/c", "vault://localhost/a%20b%2Fc"],
    ["windows", "0190-ab", "http://vault.localhost/0190-ab"],
  ])("on %s the vault address of %j is %s", (os, id, address) => {
    expect(vaultAddress(id, os)).toBe(address);
  });

  it("asks media_base once for every media address", async () => {
    await expect(mediaAddress("one")).resolves.toBe("http://127.0.0.1:5555/tok/one");
    await expect(mediaAddress("two")).resolves.toBe("http://127.0.0.1:5555/tok/two");
    expect(mock.calls.filter((c) => c.cmd === "media_base")).toHaveLength(1);
  });
});

describe("events", () => {
  const subscriptions = [
    { name: "files-dropped", on: onFilesDropped, good: { token: 42, names: ["a.pdf"] }, bad: { token: "42", names: [] } },
    {
      name: "cloud-backup",
      on: onCloudBackup,
      good: { ...MOCK_CLOUD_STATUS, auto: true },
      bad: { busy: null },
    },
    { name: "sync-merged", on: onSyncMerged, good: [{ changes: 3, device: "Oficina" }], bad: [{ changes: "3" }] },
  ] as const;

  it.each(subscriptions)("$name hands on good payloads and drops bad ones", ({ name, on, good, bad }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const stop = (on as (h: (p: unknown) => void) => () => void)((p) => seen.push(p));
    mock.emit(name, good);
    mock.emit(name, bad);
    expect(seen).toEqual([good]);
    stop();
    expect(mock.listeners(name)).toBe(0);
    mock.emit(name, good);
    expect(seen).toHaveLength(1);
  });
});

describe("save before close", () => {
  it("runs every registered save, logs failures, skips removed ones and tells whether all succeeded", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const ran: string[] = [];
    const removeA = registerSaveBeforeClose(async () => void ran.push("a"));
    const removeB = registerSaveBeforeClose(() => {
      throw new Error("disk full");
    });
    const removeC = registerSaveBeforeClose(async () => void ran.push("c"));
    const removeD = registerSaveBeforeClose(() => void ran.push("d"));
    removeD();
    expect(await saveAllBeforeClose()).toBe(false);
    expect(ran.sort()).toEqual(["a", "c"]);
    expect(log).toHaveBeenCalledWith("save before close failed", expect.any(Error));
    removeB();
    expect(await saveAllBeforeClose()).toBe(true);
    removeA();
    removeC();
  });
});
