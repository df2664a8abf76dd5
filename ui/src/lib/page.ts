// Page-wide state that several views share.

let archiveOpen = false;

/** True while the user has an archive open; the update flow refuses to run then. */
export function isArchiveOpen(): boolean {
  return archiveOpen;
}

export function setArchiveOpen(open: boolean): void {
  archiveOpen = open;
}

type SaveFn = () => Promise<unknown> | unknown;
const saveBeforeClose = new Set<{ fn: SaveFn }>();

/** Registers a view's save function; the returned function removes it. */
export function registerSaveBeforeClose(fn: SaveFn): () => void {
  const entry = { fn };
  saveBeforeClose.add(entry);
  return () => {
    saveBeforeClose.delete(entry);
  };
}

/**
 * Runs every registered save at once and waits for all; a failure is logged and the others still run.
 * True when every save succeeded, so a close can go on without losing an edit.
 */
export async function saveAllBeforeClose(): Promise<boolean> {
  const runs = [...saveBeforeClose].map(async ({ fn }) => {
    try {
      await fn();
      return true;
    } catch (err) {
      console.error("save before close failed", err);
      return false;
    }
  });
  return (await Promise.all(runs)).every(Boolean);
}
