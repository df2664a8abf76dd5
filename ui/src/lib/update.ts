// The update steps shared by the settings view and the home view's banner.
import { app } from "../api/commands";
import { checkUpdate, downloadAndInstall, restartApp, type UpdateProgress } from "./shell";
import { isArchiveOpen } from "./page";

export interface Update {
  version: string;
  /** The updater's name for this update in the install call. */
  rid?: unknown;
}

export const ARCHIVE_OPEN = "archive session open";

/** The newer version, or null when the program is up to date. */
export async function findUpdate(): Promise<Update | null> {
  return (await checkUpdate()) as Update | null;
}

/**
 * Installs an update: refused while an archive is open; otherwise a local copy of the database
 * first, then the download and install, then the restart. The first failing step stops.
 */
export async function installUpdate(update: Update, onProgress?: (p: UpdateProgress) => void): Promise<void> {
  if (isArchiveOpen()) throw ARCHIVE_OPEN;
  await app.backupNow();
  await downloadAndInstall(Number(update.rid), onProgress);
  await restartApp();
}
