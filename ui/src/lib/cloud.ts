// The cloud status as views see it: asked once, then replaced by every
// "cloud-backup" event.
import { useEffect, useState } from "react";
import { cloud } from "../api/commands";
import type { CloudStatus } from "../api/schemas";
import { exists, text } from "../i18n";
import { onCloudBackup } from "./events";

export function useCloudStatus(): CloudStatus | null {
  const [status, setStatus] = useState<CloudStatus | null>(null);
  useEffect(() => {
    let live = true;
    let fromEvent = false;
    const stop = onCloudBackup((s) => {
      fromEvent = true;
      setStatus(s);
    });
    cloud
      .cloudBackupState()
      .then((s) => {
        if (live && !fromEvent) setStatus(s);
      })
      .catch((err) => console.warn("cloud_backup_state failed", err));
    return () => {
      live = false;
      stop();
    };
  }, []);
  return status;
}

/** Percentage done, rounded down; null when the total is unknown. */
export function progressPercent(busy: { done?: number; total?: number } | null | undefined): number | null {
  if (!busy || !busy.total || busy.total <= 0) return null;
  return Math.floor(((busy.done ?? 0) * 100) / busy.total);
}

const FRESH_MS = 36 * 3600 * 1000;
const DAY_MS = 24 * 3600 * 1000;

/** Whether the status says that cloud backup and sync are not set up on this computer. */
export function cloudNotSetUp(status: CloudStatus | null | undefined): boolean {
  return status?.credentials === false;
}

/** The text of the cloud backup light for a status. */
export function backupLight(status: CloudStatus, now: number = Date.now()): { key: string; values?: Record<string, unknown>; tone: "busy" | "bad" | "none" | "good" | "old"; percent?: number | null } {
  if (cloudNotSetUp(status)) return { key: "backupLight.notSetUp", tone: "none" };
  if (status.busy) return { key: "backupLight.busy", tone: "busy", percent: progressPercent(status.busy) };
  if (status.last_error) return { key: "backupLight.failed", tone: "bad" };
  if (!status.last_success) return { key: "backupLight.never", tone: "none" };
  const at = Date.parse(status.last_success);
  const age = Number.isNaN(at) ? Infinity : now - at;
  if (age <= FRESH_MS) return { key: "backupLight.fresh", tone: "good" };
  const days = Number.isFinite(age) ? Math.max(1, Math.floor(age / DAY_MS)) : 1;
  return { key: "backupLight.stale", values: { count: days }, tone: "old" };
}

/**
 * The sentence for an error code kept in the cloud status. The status keeps the code only, so
 * the figures that the live error carries are left out with their parentheses.
 */
export function codeText(code: string): string {
  const key = "errors." + code;
  if (!exists(key)) return text("errors.unknown");
  const gap = "\u2063";
  const sentence = text(key, { max_bytes: gap, used_bytes: gap, quota_bytes: gap });
  return sentence.replace(/\s*\([^()]*\u2063[^()]*\)/g, "").replaceAll(gap, "");
}
