// The root of the page: decides what the user sees from the moment the
// window opens until it closes.
import { useCallback, useEffect, useRef, useState } from "react";
import { MonitorX } from "lucide-react";
import { app, archives, cloud } from "./api/commands";
import type { AppStatus, CurrentSession, Profile, SyncMerged, UnlockResult } from "./api/schemas";
import { inShell } from "./bridge/bridge";
import { applyLanguage, exists } from "./i18n";
import { useText } from "./i18n/react";
import { errorText } from "./lib/errors";
import { onCloseRequested, onSyncMerged } from "./lib/events";
import { saveAllBeforeClose, setArchiveOpen } from "./lib/page";
import { destroyWindow } from "./lib/shell";
import { Button, Note, Spinner } from "./components/ui";
import { SetupWizard } from "./root/SetupWizard";
import { RecoveryScreen, UnlockScreen } from "./root/UnlockScreens";
import { RestoreDialog, type RestoreOutcome } from "./root/RestoreDialog";
import { SyncGate, type GateOutcome } from "./root/SyncGate";
import { WaitingNotice } from "./root/WaitingNotice";
import { TopBar, type View } from "./root/TopBar";
import { HomeView } from "./home/HomeView";
import { ArchiveView } from "./archive/ArchiveView";
import { CloseSessionDialog } from "./sessions/CloseSessionDialog";
import { PlaceholderView } from "./root/PlaceholderView";

type Migration = NonNullable<UnlockResult["migration"]>;
// Kept as message keys, not text, so that a note already shown follows a change of language.
type SyncLine = { key: string; values?: Record<string, unknown>; reasonKey?: string };
type SyncNote = { kind: "success" | "info" | "error"; lines: SyncLine[] };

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
  const [status, setStatus] = useState<AppStatus | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [view, setView] = useState<View>("home");
  const [profile, setProfile] = useState<Profile | null>(null);
  const [migration, setMigration] = useState<Migration | null>(null);
  const [currency, setCurrency] = useState("USD");
  const [session, setSession] = useState<CurrentSession | null>(null);
  const [gatePending, setGatePending] = useState(true);
  const [syncNote, setSyncNote] = useState<SyncNote | null>(null);
  const [topMessage, setTopMessage] = useState<{ tone: "error" | "success"; text: string } | null>(null);
  const [closing, setClosing] = useState(false);
  const [closeDialog, setCloseDialog] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [defaultCase, setDefaultCase] = useState<string | null>(null);
  const [homeReload, setHomeReload] = useState(0);
  const [restore, setRestore] = useState<{ hasData: boolean } | null>(null);

  const archiveOpen = !!session && !session.orphaned;
  const refs = useRef({ archiveOpen, waiting, closing, defaultCase, asking: false });
  refs.current.archiveOpen = archiveOpen;
  refs.current.waiting = waiting;
  refs.current.closing = closing;
  refs.current.defaultCase = defaultCase;

  useEffect(() => setArchiveOpen(archiveOpen), [archiveOpen]);

  const loadStatus = useCallback(async () => {
    try {
      const next = await app.appStatus();
      applyLanguage(next.locale);
      if (next.stage === "unlocked") {
        const p = await app.getProfile();
        const s = await archives.currentSession();
        const billing = await archives.getBillingSettings();
        setProfile(p);
        setSession(s);
        setCurrency(billing.currency);
      } else {
        setProfile(null);
        setSession(null);
      }
      setStatus(next);
      setLoadError(null);
    } catch (err) {
      setLoadError(errorText(err));
    }
  }, []);

  useEffect(() => {
    if (outside) return;
    void (async () => {
      await app.tryAutoUnlock().catch(() => false);
      await loadStatus();
    })();
  }, [outside, loadStatus]);

  const mergeNote = useCallback(
    (merged: SyncMerged) => {
      if (merged.length === 0) return;
      setSyncNote({
        kind: "success",
        lines: merged.map((m) => ({ key: "sync.merged", values: { count: m.changes, device: m.device } })),
      });
      setHomeReload((n) => n + 1);
      void loadStatus();
    },
    [loadStatus],
  );

  useEffect(() => {
    if (outside) return;
    return onSyncMerged(mergeNote);
  }, [outside, mergeNote]);

  // The shell leaves every close request of the window to the page.
  useEffect(() => {
    if (outside) return;
    return onCloseRequested(() => {
      void (async () => {
        const r = refs.current;
        if (r.archiveOpen) {
          setClosing(true);
          r.closing = true;
          await saveAllBeforeClose();
          setCloseDialog(true);
          return;
        }
        if (r.waiting || r.asking) return;
        r.asking = true;
        const wait = await cloud.cloudSyncBeforeClose().catch(() => false);
        r.asking = false;
        if (wait) setWaiting(true);
        else await destroyWindow().catch((err) => console.error("window destroy failed", err));
      })();
    });
  }, [outside]);

  const afterUnlock = (result: UnlockResult) => {
    setMigration(result.migration ?? null);
    setRecovering(false);
    setView("home");
    setGatePending(true);
    void loadStatus();
  };

  const afterRestore = ({ result, keptAt }: RestoreOutcome) => {
    setRestore(null);
    afterUnlock(result);
    void keptAt;
  };

  const endGate = (o: GateOutcome) => {
    setGatePending(false);
    if (o.outcome === "done" && "merged" in o) mergeNote(o.merged);
    else if (o.outcome === "failed" && "code" in o) {
      if (o.code === "database_newer_than_app") setSyncNote({ kind: "info", lines: [{ key: "sync.newerApp" }] });
      else if (o.code !== "cancelled" && o.code !== "cloud_busy") {
        const reasonKey = exists("errors." + o.code) ? "errors." + o.code : "errors.unknown";
        setSyncNote({ kind: "error", lines: [{ key: "sync.failed", reasonKey }] });
      }
    }
  };

  const lock = async () => {
    try {
      await app.lock();
      setMigration(null);
      setGatePending(true);
      setSyncNote(null);
      await loadStatus();
    } catch (err) {
      setTopMessage({ tone: "error", text: errorText(err) });
    }
  };

  const openArchive = async (id: string) => {
    setTopMessage(null);
    try {
      setSession(await archives.openArchive(id));
    } catch (err) {
      setTopMessage({ tone: "error", text: errorText(err) });
      setSession(await archives.currentSession().catch(() => null));
    }
  };

  const sessionClosed = async () => {
    setCloseDialog(false);
    setSession(null);
    setView("home");
    setDefaultCase(null);
    if (refs.current.closing) {
      const wait = await cloud.cloudSyncBeforeClose().catch(() => false);
      if (wait) setWaiting(true);
      else await destroyWindow().catch((err) => console.error("window destroy failed", err));
      return;
    }
    void cloud.cloudSyncNow().catch(() => null);
    archives
      .getBillingSettings()
      .then((b) => setCurrency(b.currency))
      .catch((err) => console.warn("get_billing_settings failed", err));
  };

  const startClose = async () => {
    setClosing(false);
    refs.current.closing = false;
    await saveAllBeforeClose();
    setCloseDialog(true);
  };

  const keepWorking = () => {
    setCloseDialog(false);
    setClosing(false);
    refs.current.closing = false;
  };

  if (outside) return <OutsideNotice />;

  let body: React.ReactNode;
  if (loadError) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8" data-testid="load-error">
        <Note tone="error">{loadError}</Note>
        <Button
          variant="primary"
          onClick={() => {
            setLoadError(null);
            void loadStatus();
          }}
        >
          {t("common.retry")}
        </Button>
      </div>
    );
  } else if (!status) {
    body = (
      <div className="flex h-full items-center justify-center gap-2 text-slate-500" data-testid="loading">
        <Spinner />
        {t("common.loading")}
      </div>
    );
  } else if (status.stage === "needs_setup") {
    body = <SetupWizard onFinished={() => void loadStatus()} onRestore={() => setRestore({ hasData: false })} />;
  } else if (status.stage === "locked") {
    body = recovering ? (
      <RecoveryScreen onRecovered={afterUnlock} onBack={() => setRecovering(false)} />
    ) : (
      <UnlockScreen onUnlocked={afterUnlock} onForgot={() => setRecovering(true)} onRestore={() => setRestore({ hasData: true })} />
    );
  } else if (gatePending) {
    body = <SyncGate onEnd={endGate} />;
  } else {
    const showUpdated = migration && migration.from > 0 && migration.from < migration.to;
    body = (
      <div className="flex h-full flex-col" data-testid="main-frame">
        <TopBar profile={profile} view={view} archiveOpen={archiveOpen} onView={setView} onLock={() => void lock()} />
        <main className="flex min-h-0 flex-1 flex-col overflow-y-auto">
          {(topMessage || (syncNote && !archiveOpen)) && (
            <div className="mx-auto flex w-full max-w-6xl flex-col gap-2 px-6 pt-4">
              {topMessage && (
                <Note tone={topMessage.tone} testid="top-message" onClose={() => setTopMessage(null)}>
                  {topMessage.text}
                </Note>
              )}
              {syncNote && !archiveOpen && (
                <Note tone={syncNote.kind} testid="sync-note" onClose={() => setSyncNote(null)}>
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
              onCaseFilter={(f) => setDefaultCase(caseOf(f))}
              onClose={() => void startClose()}
            />
          ) : view === "home" || !profile ? (
            <HomeView
              profile={profile}
              currency={currency}
              reload={homeReload}
              updatedTo={showUpdated ? migration.to : null}
              onOpen={(id) => void openArchive(id)}
            />
          ) : (
            <PlaceholderView view={view} />
          )}
        </main>
      </div>
    );
  }

  const orphan = session?.orphaned ? session : null;
  return (
    <div className="h-full" data-stage={status?.stage ?? "loading"}>
      {body}
      {restore && <RestoreDialog hasData={restore.hasData} onRestored={afterRestore} onClose={() => setRestore(null)} />}
      {status?.stage === "unlocked" && !gatePending && orphan && (
        <CloseSessionDialog session={orphan} orphan defaultCase={null} onClosed={() => void sessionClosed()} />
      )}
      {status?.stage === "unlocked" && !gatePending && !orphan && closeDialog && session && (
        <CloseSessionDialog
          session={session}
          orphan={false}
          defaultCase={defaultCase}
          onClosed={() => void sessionClosed()}
          onKeepWorking={keepWorking}
        />
      )}
      {waiting && <WaitingNotice />}
    </div>
  );
}
