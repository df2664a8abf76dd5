// The root's store in React, the loads the root makes, and the steps of a close.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { app, archives, cloud } from "../api/commands";
import type { SyncMerged } from "../api/schemas";
import { applyLanguage } from "../i18n";
import { errorText } from "../lib/errors";
import { onCloseRequested, onSyncMerged } from "../lib/events";
import { saveAllBeforeClose } from "../lib/page";
import { queryClient } from "../lib/query";
import { destroyWindow } from "../lib/shell";
import { closeStep, createRootStore, isNewerAnswer, type Loaded, type RootEvent, type RootState, type RootStore } from "./rootState";

export function useRootStore(): [RootState, RootStore] {
  const [store] = useState(() => createRootStore());
  return [useSyncExternalStore(store.subscribe, store.get), store];
}

/** Reads the status and, while unlocked, what the main frame shows; an answer older than the one shown is dropped. */
export async function loadStatus(store: RootStore): Promise<void> {
  const seq = store.dispatch({ type: "load_started" }).statusAsked;
  try {
    const next = await app.appStatus();
    const loaded: Loaded = { status: next, profile: null, session: null, currency: null, recoveryKey: null };
    if (next.stage === "unlocked") {
      loaded.profile = await app.getProfile();
      loaded.session = await archives.currentSession();
      loaded.currency = (await archives.getBillingSettings()).currency;
      loaded.recoveryKey = await app.pendingRecoveryKey();
    }
    if (isNewerAnswer(store.get(), seq)) applyLanguage(next.locale);
    store.dispatch({ type: "loaded", seq, loaded });
  } catch (err) {
    store.dispatch({ type: "load_failed", seq, error: errorText(err) });
  }
}

/**
 * The loads of the root: the automatic unlock and the status at start, the status again after rows
 * merged from other computers, and the currency after a session.
 */
export function useRootLoads(store: RootStore, enabled: boolean) {
  const reload = useCallback(() => loadStatus(store), [store]);

  const mergeNote = useCallback(
    (merged: SyncMerged) => {
      if (merged.length === 0) return;
      void queryClient.invalidateQueries();
      store.dispatch({
        type: "merged",
        note: {
          kind: "success",
          lines: merged.map((m) => ({ key: "sync.merged", values: { count: m.changes, device: m.device } })),
        },
      });
      void loadStatus(store);
    },
    [store],
  );

  const reloadCurrency = useCallback(() => {
    archives
      .getBillingSettings()
      .then((b) => store.dispatch({ type: "currency", currency: b.currency }))
      .catch((err) => console.warn("get_billing_settings failed", err));
  }, [store]);

  useEffect(() => {
    if (!enabled) return;
    void (async () => {
      await app.tryAutoUnlock().catch(() => false);
      await loadStatus(store);
    })();
  }, [enabled, store]);

  useEffect(() => {
    if (!enabled) return;
    return onSyncMerged(mergeNote);
  }, [enabled, mergeNote]);

  return { loadStatus: reload, mergeNote, reloadCurrency };
}

/** Applies a close event and runs the step the close entered, feeding its outcome back. */
export async function advanceClose(store: RootStore, event: RootEvent): Promise<void> {
  const before = store.get().close;
  const after = store.dispatch(event).close;
  switch (closeStep(before, after)) {
    case "save":
      return advanceClose(store, { type: "saved", ok: await saveAllBeforeClose() });
    case "ask_sync":
      return advanceClose(store, { type: "sync_answered", wait: await cloud.cloudSyncBeforeClose().catch(() => false) });
    case "destroy":
      try {
        await destroyWindow();
      } catch (err) {
        console.error("window destroy failed", err);
        return advanceClose(store, { type: "destroy_failed" });
      }
      return;
    case null:
      return;
  }
}

/** The shell leaves every close request of the window to the page. */
export function useWindowClose(store: RootStore, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    return onCloseRequested(() => void advanceClose(store, { type: "close_requested" }));
  }, [enabled, store]);
}
