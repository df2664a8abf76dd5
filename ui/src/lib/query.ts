// The page's reads of the back end's data go through one TanStack Query client: each read has a
// key below, and a change invalidates the keys of what it touched, so every view showing that
// data reads it again.
import { QueryClient, notifyManager } from "@tanstack/react-query";

// Answers reach the views in a microtask rather than a timer, so that they follow the bridge's
// answer at once and do not wait on the page's clock.
notifyManager.setScheduler(queueMicrotask);

export const queryClient = new QueryClient({
  defaultOptions: {
    // A failure shows at once at the place of the action; the page has no window focus to follow.
    queries: { retry: false, refetchOnWindowFocus: false, refetchOnReconnect: false },
  },
});

export const keys = {
  /** The home list: every search and kind filter. */
  archives: ["archives"] as const,
  archiveList: (query: string | null, kind: string | null) => ["archives", query, kind] as const,
  /** One archive: its record, photo, cases and history. */
  archive: (id: string) => ["archive", id] as const,
  record: (id: string) => ["archive", id, "record"] as const,
  photo: (id: string) => ["archive", id, "photo"] as const,
  cases: (id: string) => ["archive", id, "cases"] as const,
  history: (id: string) => ["archive", id, "history"] as const,
  notes: (id: string, filter: string) => ["archive", id, "notes", filter] as const,
  noteRevisions: (noteId: string) => ["note", noteId, "revisions"] as const,
  documents: (id: string, filter: string) => ["archive", id, "documents", filter] as const,
  document: (docId: string) => ["document", docId] as const,
  documentRevisions: (docId: string) => ["document", docId, "revisions"] as const,
  templates: ["templates"] as const,
  fieldDefaults: ["field-defaults"] as const,
  /** Every work type, inactive ones included. */
  revisionTypes: ["revision-types"] as const,
  billingSettings: ["billing-settings"] as const,
  appStatus: ["app-status"] as const,
  report: (filter: unknown) => ["report", filter] as const,
  reportTotals: (filter: unknown, ranges: unknown) => ["report-totals", filter, ranges] as const,
};

/** After a change to one archive: everything shown of it, and the home list's counts. */
export function archiveChanged(id: string): void {
  void queryClient.invalidateQueries({ queryKey: keys.archive(id) });
  void queryClient.invalidateQueries({ queryKey: keys.archives });
  void queryClient.invalidateQueries({ queryKey: ["note"] });
  void queryClient.invalidateQueries({ queryKey: ["document"] });
}
