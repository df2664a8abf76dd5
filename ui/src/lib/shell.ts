// The few shell operations the page calls, and the addresses of attachment bytes.
import { bridgeListen, bridgeOs } from "../bridge/bridge";
import { invoke } from "../api/invoke";
import { attachments } from "../api/commands";
import { Nothing, UpdateInfo } from "../api/schemas";

export const SHELL = {
  updaterCheck: "plugin:updater|check",
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
  processRestart: "plugin:process|restart",
  windowDestroy: "plugin:window|destroy",
  updaterProgress: "updater-progress",
} as const;

export interface UpdateProgress {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

/** Asks the updater for a newer version; null when the program is up to date. */
export function checkUpdate() {
  return invoke(SHELL.updaterCheck, {}, UpdateInfo);
}

/** Downloads and installs the update with the given resource id, reporting progress. */
export async function downloadAndInstall(rid: number, onProgress?: (p: UpdateProgress) => void): Promise<void> {
  const stop = onProgress ? bridgeListen(SHELL.updaterProgress, (p) => onProgress(p as UpdateProgress)) : () => {};
  try {
    await invoke(SHELL.updaterDownloadAndInstall, { rid }, Nothing);
  } finally {
    stop();
  }
}

export function restartApp() {
  return invoke(SHELL.processRestart, {}, Nothing);
}

/** Closes window "main" for good (the page has no right to a plain close). */
export function destroyWindow() {
  return invoke(SHELL.windowDestroy, {}, Nothing);
}

/**
 * The address of an attachment's bytes on the `vault` scheme. Web views that
 * cannot register a custom scheme for the page (Windows, Android) reach it as
 * http://vault.localhost; the others as vault://localhost.
 */
export function vaultAddress(id: string, os: string = bridgeOs()): string {
  const path = encodeURIComponent(id);
  return os === "windows" || os === "android" ? `http://vault.localhost/${path}` : `vault://localhost/${path}`;
}

let mediaBase: Promise<string> | null = null;

/** The media server address of an attachment; `media_base` is asked once per page life. */
export async function mediaAddress(id: string): Promise<string> {
  if (!mediaBase) {
    mediaBase = attachments.mediaBase();
    mediaBase.catch(() => {
      mediaBase = null;
    });
  }
  return `${await mediaBase}/${id}`;
}

/** Forgets the remembered media base (tests only). */
export function resetMediaBase(): void {
  mediaBase = null;
}
