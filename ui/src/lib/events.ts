// Events pushed by the back end. Payloads are checked before a view sees
// them; a payload of the wrong shape is logged and dropped.
import type { z } from "zod";
import { bridgeListen } from "../bridge/bridge";
import { EVENTS } from "../api/names";
import { CloudStatus, PendingFiles, SyncMerged } from "../api/schemas";

function listenChecked<S extends z.ZodType>(event: string, schema: S, handler: (payload: z.output<S>) => void): () => void {
  return bridgeListen(event, (payload) => {
    const parsed = schema.safeParse(payload);
    if (parsed.success) handler(parsed.data);
    else console.error(`unexpected payload of ${event}`, parsed.error.issues);
  });
}

/** Files dropped on the window, kept by the back end as the pending set. */
export function onFilesDropped(handler: (files: PendingFiles) => void): () => void {
  return listenChecked(EVENTS.filesDropped, PendingFiles, handler);
}

/** Every change of the cloud status. */
export function onCloudBackup(handler: (status: CloudStatus) => void): () => void {
  return listenChecked(EVENTS.cloudBackup, CloudStatus, handler);
}

/** Rows merged from the user's other computers. */
export function onSyncMerged(handler: (merged: SyncMerged) => void): () => void {
  return listenChecked(EVENTS.syncMerged, SyncMerged, handler);
}

/**
 * The user asked to close window "main". While a handler is registered the
 * shell does not close the window itself: the page lets it go with
 * `destroyWindow()` or keeps it open by doing nothing.
 */
export function onCloseRequested(handler: () => void): () => void {
  return bridgeListen(EVENTS.closeRequested, () => handler());
}
