import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../bridge/bridge";
import { createMockBridge } from "../bridge/mock";
import { setArchiveOpen } from "./page";
import { ARCHIVE_OPEN, installUpdate } from "./update";

const steps = ["backup_now", "plugin:updater|download_and_install", "plugin:process|restart"];

function shell(failing?: string) {
  const bridge = createMockBridge(Object.fromEntries(steps.map((s) => [s, s === failing ? { reject: { code: "io", message: "", detail: "disk full" } } : { value: s === "backup_now" ? "/data/backups/copy.db" : null }])));
  installBridge(bridge);
  return bridge;
}

afterEach(() => {
  setArchiveOpen(false);
  installBridge(null);
});

describe("installing an update", () => {
  it("refuses at once while an archive is open, before any step", async () => {
    const bridge = shell();
    setArchiveOpen(true);
    await expect(installUpdate({ version: "1.2.0", rid: 3 })).rejects.toBe(ARCHIVE_OPEN);
    expect(ARCHIVE_OPEN).toBe("archive session open");
    expect(bridge.calls).toEqual([]);
  });

  it("backs up, downloads and installs the update by its id, then restarts", async () => {
    const bridge = shell();
    await installUpdate({ version: "1.2.0", rid: 3 });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(steps);
    expect(bridge.calls[1]!.args).toEqual({ rid: 3 });
  });

  it.each(steps)("stops at a failing %s", async (failing) => {
    const bridge = shell(failing);
    await expect(installUpdate({ version: "1.2.0", rid: 3 })).rejects.toMatchObject({ code: "io" });
    expect(bridge.calls.map((c) => c.cmd)).toEqual(steps.slice(0, steps.indexOf(failing) + 1));
  });
});
