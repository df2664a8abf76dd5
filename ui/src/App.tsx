// The root of the page: decides what the user sees from the moment the
// window opens until it closes.
import { useEffect, useState } from "react";
import { MonitorX } from "lucide-react";
import { app, archives, cloud } from "./api/commands";
import type { UnlockResult } from "./api/schemas";
import { inShell } from "./bridge/bridge";
import { exists } from "./i18n";
import { useText } from "./i18n/react";
import { errorText } from "./lib/errors";
import { exportRunning } from "./lib/exportNote";
import { setArchiveOpen } from "./lib/page";
import { queryClient } from "./lib/query";
import { Button, Note, Spinner } from "./components/ui";
import { SetupWizard } from "./root/SetupWizard";
import { RecoveryScreen, UnlockScreen } from "./root/UnlockScreens";
import { RestoreDialog, type RestoreOutcome } from "./root/RestoreDialog";
import { SyncGate, type GateOutcome } from "./root/SyncGate";
import { WaitingNotice } from "./root/WaitingNotice";
import { TopBar } from "./root/TopBar";
import { RecoveryKeyStep } from "./root/RecoveryKeyStep";
import { archiveIsOpen, type SyncNote } from "./root/rootState";
import { advanceClose, useRootLoads, useRootStore, useWindowClose } from "./root/rootHooks";
import { HomeView } from "./home/HomeView";
import { ArchiveView } from "./archive/ArchiveView";
import { CloseSessionDialog } from "./sessions/CloseSessionDialog";
import { PlaceholderView } from "./root/PlaceholderView";
import { SettingsView } from "./settings/SettingsView";
import { ReportsView } from "./reports/ReportsView";
import { ResearchView } from "./research/ResearchView";


function OutsideNotice() {
  const { t } = useText();
  return (
    <main className="mx-auto flex h-full max-w-xl flex-col items-center justify-center gap-4 p-8 text-center" data-testid="outside-notice">
      <MonitorX aria-hidden className="size-12 text-brand" />
      <h1 className="font-serif text-2xl font-semibold text-ink">{t("browser.title")}</h1>
      <p className="text-slate-600">{t("browser.body")}</p>
    </main>
  );
}

/** "all" and "general" are no case for the close-session dialog. */
function caseOf(filter: string): string | null {
  return filter === "all" || filter === "general" ? null : filter;
}

export default function App() {
  const { t } = useText();
  const [outside] = useState(() => !inShell());
  const [state, store] = useRootStore();
  const { dispatch } = store;
  const { gate, status, profile, migration, currency, session, view, syncNote, topMessage } = state;
  const { close, defaultCase, homeReload, restore } = state;

  const archiveOpen = archiveIsOpen(state);
  useEffect(() => setArchiveOpen(archiveOpen), [archiveOpen]);

  const { loadStatus, mergeNote, reloadCurrency } = useRootLoads(store, !outside);
  useWindowClose(store, !outside);

  const afterUnlock = (result: UnlockResult) => {
    dispatch({ type: "unlocked", result });
    void loadStatus();
  };

  const afterRestore = ({ result, keptAt }: RestoreOutcome) => {
    const fromSettings = store.get().restore?.fromSettings;
    afterUnlock(result);
    if (fromSettings) {
      const text = keptAt ? t("backup.restoredKept", { path: keptAt }) : t("backup.restored");
      dispatch({ type: "top_message", message: { tone: "success", text } });
    }
  };

  const endGate = (o: GateOutcome) => {
    let note: SyncNote | null = null;
    if (o.outcome === "failed" && "code" in o) {
      if (o.code === "database_newer_than_app") note = { kind: "info", lines: [{ key: "sync.newerApp" }] };
      else if (o.code !== "cancelled" && o.code !== "cloud_busy") {
        const reasonKey = exists("errors." + o.code) ? "errors." + o.code : "errors.unknown";
        note = { kind: "error", lines: [{ key: "sync.failed", reasonKey }] };
      }
    }
    dispatch({ type: "gate_ended", note });
    if (o.outcome === "done" && "merged" in o) mergeNote(o.merged);
  };

  const lock = async () => {
    // The back end locks once a running export has written everything; until then the page says so.
    if (exportRunning()) dispatch({ type: "top_message", message: { tone: "info", text: t("clientExport.lockWaits") } });
    try {
      await app.lock();
      // Nothing read from the store stays in the page while it is locked.
      queryClient.clear();
      dispatch({ type: "top_message", message: null });
      dispatch({ type: "locked" });
      await loadStatus();
    } catch (err) {
      dispatch({ type: "top_message", message: { tone: "error", text: errorText(err) } });
    }
  };

  const openArchive = async (id: string) => {
    dispatch({ type: "top_message", message: null });
    try {
      dispatch({ type: "session", session: await archives.openArchive(id) });
    } catch (err) {
      dispatch({ type: "top_message", message: { tone: "error", text: errorText(err) } });
      dispatch({ type: "session", session: await archives.currentSession().catch(() => null) });
    }
  };

  const sessionClosed = () => {
    // Read before the event: a window close waiting for this session goes on to close the window.
    const before = store.get().close;
    void advanceClose(store, { type: "session_closed" });
    if (before.phase === "confirming" && before.window) return;
    void cloud.cloudSyncNow().catch(() => null);
    reloadCurrency();
  };

  if (outside) return <OutsideNotice />;

  let body: React.ReactNode;
  if (gate.name === "load_error") {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8" data-testid="load-error">
        <Note tone="error">{gate.error}</Note>
        <Button
          variant="primary"
          onClick={() => {
            dispatch({ type: "retry" });
            void loadStatus();
          }}
        >
          {t("common.retry")}
        </Button>
      </div>
    );
  } else if (gate.name === "loading") {
    body = (
      <div className="flex h-full items-center justify-center gap-2 text-slate-600" data-testid="loading">
        <Spinner />
        {t("common.loading")}
      </div>
    );
  } else if (gate.name === "needs_setup") {
    body = (
      <SetupWizard onFinished={() => void loadStatus()} onRestore={() => dispatch({ type: "restore", open: { hasData: false } })} />
    );
  } else if (gate.name === "locked") {
    body = gate.recovering ? (
      <RecoveryScreen
        onRecovered={(result) => {
          afterUnlock(result);
          dispatch({ type: "top_message", message: { tone: "success", text: t("recover.done") } });
        }}
        onBack={() => dispatch({ type: "recovering", on: false })}
      />
    ) : (
      <UnlockScreen
        onUnlocked={afterUnlock}
        onForgot={() => dispatch({ type: "recovering", on: true })}
        onRestore={() => dispatch({ type: "restore", open: { hasData: true } })}
      />
    );
  } else if (gate.name === "recovery_key") {
    body = (
      <RecoveryKeyStep
        recoveryKey={gate.key}
        fullName={profile?.full_name ?? ""}
        onConfirmed={() => dispatch({ type: "key_confirmed" })}
      />
    );
  } else if (gate.name === "sync") {
    body = <SyncGate onEnd={endGate} />;
  } else {
    const showUpdated = migration && migration.from > 0 && migration.from < migration.to;
    body = (
      <div className="flex h-full flex-col" data-testid="main-frame">
        <TopBar
          profile={profile}
          view={view}
          archiveOpen={archiveOpen}
          onView={(v) => dispatch({ type: "view", view: v })}
          onLock={() => void lock()}
        />
        <main className="relative flex min-h-0 flex-1 flex-col overflow-y-auto" data-scroller>
          {(topMessage || (syncNote && !archiveOpen)) && (
            <div className="mx-auto flex w-full max-w-6xl flex-col gap-2 px-6 pt-4">
              {topMessage && (
                <Note tone={topMessage.tone} testid="top-message" onClose={() => dispatch({ type: "top_message", message: null })}>
                  {topMessage.text}
                </Note>
              )}
              {syncNote && !archiveOpen && (
                <Note tone={syncNote.kind} testid="sync-note" onClose={() => dispatch({ type: "sync_note", note: null })}>
                  {syncNote.lines
                    .map((l) => t(l.key, l.reasonKey ? { ...l.values, reason: t(l.reasonKey) } : l.values))
                    .join(" ")}
                </Note>
              )}
            </div>
          )}
          {archiveOpen && session ? (
            <ArchiveView
              key={session.session.id}
              session={session}
              currency={currency}
              onCaseFilter={(f) => dispatch({ type: "case_filter", caseId: caseOf(f) })}
              onClose={() => void advanceClose(store, { type: "close_started" })}
            />
          ) : view === "home" || !profile ? (
            <HomeView
              profile={profile}
              currency={currency}
              reload={homeReload}
              updatedTo={showUpdated ? migration.to : null}
              onOpen={(id) => void openArchive(id)}
            />
          ) : view === "reports" ? (
            <ReportsView />
          ) : view === "settings" ? (
            <SettingsView
              profile={profile}
              onProfile={(p) => dispatch({ type: "profile", profile: p })}
              onCurrency={(c) => dispatch({ type: "currency", currency: c })}
              onRestore={(request) => dispatch({ type: "restore", open: { hasData: true, fromSettings: true, ...request } })}
            />
          ) : view === "research" ? (
            <ResearchView />
          ) : (
            <PlaceholderView view={view} />
          )}
        </main>
      </div>
    );
  }

  const orphan = session?.orphaned ? session : null;
  const framed = gate.name === "main";
  return (
    <div className="h-full" data-stage={status?.stage ?? "loading"} data-gate={gate.name}>
      {body}
      {restore && (
        <RestoreDialog open={restore} onRestored={afterRestore} onClose={() => dispatch({ type: "restore", open: null })} />
      )}
      {framed && orphan && (
        <CloseSessionDialog session={orphan} orphan defaultCase={null} onClosed={sessionClosed} />
      )}
      {framed && !orphan && close.phase === "confirming" && session && (
        <CloseSessionDialog
          session={session}
          orphan={false}
          defaultCase={defaultCase}
          onClosed={sessionClosed}
          onKeepWorking={() => dispatch({ type: "keep_working" })}
        />
      )}
      {close.phase === "waiting" && <WaitingNotice />}
    </div>
  );
}
