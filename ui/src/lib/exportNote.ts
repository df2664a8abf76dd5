import { text } from "../i18n";

/** The folder that holds an exported folder: its path without the last element. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(0, cut) : path;
}

let running = 0;

/** Runs an export of client folders, counted: a lock asked for meanwhile waits for it. */
export async function runExport<T>(work: () => Promise<T>): Promise<T> {
  running += 1;
  try {
    return await work();
  } finally {
    running -= 1;
  }
}

/** Whether an export of client folders is running. */
export function exportRunning(): boolean {
  return running > 0;
}

/** The note after an export of client folders. */
export function exportDoneText(results: { folder: string }[]): string {
  if (results.length === 1) return text("clientExport.done", { folder: results[0]!.folder });
  return text("clientExport.doneMany", { count: results.length, folder: parentFolder(results[0]?.folder ?? "") });
}
