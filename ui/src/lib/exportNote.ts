import { text } from "../i18n";

/** The folder that holds an exported folder: its path without the last element. */
export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(0, cut) : path;
}

/** The note after an export of client folders. */
export function exportDoneText(results: { folder: string }[]): string {
  if (results.length === 1) return text("clientExport.done", { folder: results[0]!.folder });
  return text("clientExport.doneMany", { count: results.length, folder: parentFolder(results[0]?.folder ?? "") });
}
