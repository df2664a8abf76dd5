// Replaces this computer's data with a backup: a file on disk or one of the user's cloud
// backups. The choice is checked by the back end before anything changes; the restore then
// unlocks with the backup's password.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { CloudDownload, FileArchive, ShieldCheck } from "lucide-react";
import { app, backups, cloud } from "../api/commands";
import type { CloudBackup, RestoreChoice, UnlockResult } from "../api/schemas";
import { useText } from "../i18n/react";
import { cloudNotSetUp, useCloudStatus } from "../lib/cloud";
import { errorCode, errorText } from "../lib/errors";
import { formatDateTime, formatSize } from "../lib/format";
import { Button, CloudProgress, Dialog, PasswordField, Note, Spinner } from "../components/ui";

export interface RestoreOutcome {
  result: UnlockResult;
  /** The folder that keeps the previous data, or null. */
  keptAt: string | null;
}

/** The joining form: another computer's backup, already downloaded and checked. */
export interface JoinRestore {
  choice: RestoreChoice;
  deviceName: string;
  createdAt: string;
  /** Called when the user closes the dialog without restoring. */
  onDeclined: () => void;
}

/** How the dialog is opened. */
export interface RestoreOpen {
  /** The has-data form adds the note that the current data is kept aside. */
  hasData: boolean;
  /** Opened from the settings: the root shows the result as its top message. */
  fromSettings?: boolean;
  /** A cloud backup to download at once. */
  backupId?: string;
  join?: JoinRestore;
}

type Stage = "start" | "cloud-list" | "fetching" | "choice";

/** The user's cloud backups, each with a button that fetches it. */
function CloudList({ onPick }: { onPick: (id: string) => void }) {
  const { t } = useText();
  const [list, setList] = useState<CloudBackup[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    cloud
      .cloudBackups()
      .then((answer) => live && setList(answer.backups))
      .catch((err) => live && setFailure(errorText(err)));
    return () => {
      live = false;
    };
  }, []);
  if (failure) return <Note tone="error" testid="restore-cloud-error">{failure}</Note>;
  if (!list)
    return (
      <p className="flex items-center gap-2 text-sm text-slate-600">
        <Spinner />
        {t("cloud.loading")}
      </p>
    );
  if (list.length === 0) return <p className="text-sm text-slate-600">{t("cloud.none")}</p>;
  return (
    <CloudBackupList
      backups={list}
      testid="restore-cloud-list"
      rowTestid="restore-cloud-row"
      actions={(b) => (
        <Button onClick={() => onPick(b.id)} data-testid="restore-cloud-pick">
          {t("cloud.pick")}
        </Button>
      )}
    />
  );
}

/** Cloud backups, each with its time, computer and size, and the row's own buttons. */
export function CloudBackupList({
  backups,
  testid,
  rowTestid,
  actions,
}: {
  backups: CloudBackup[];
  testid: string;
  rowTestid: string;
  actions: (backup: CloudBackup) => ReactNode;
}) {
  const { t } = useText();
  return (
    <ul className="flex flex-col divide-y divide-slate-100 rounded-md border border-slate-200" data-testid={testid}>
      {backups.map((b) => (
        <li key={b.id} className="flex flex-wrap items-center justify-between gap-3 px-3 py-2" data-testid={rowTestid}>
          <div className="min-w-0 text-sm">
            <p className="font-medium text-ink">{formatDateTime(b.created_at)}</p>
            <p className="truncate text-slate-600">
              {b.this_device ? t("cloud.thisComputer") : b.device_name} · {formatSize(b.size_bytes)}
            </p>
          </div>
          <div className="flex gap-2">{actions(b)}</div>
        </li>
      ))}
    </ul>
  );
}

export function RestoreDialog({
  open,
  onRestored,
  onClose,
}: {
  open: RestoreOpen;
  onRestored: (outcome: RestoreOutcome) => void;
  onClose: () => void;
}) {
  const { t } = useText();
  const { hasData, backupId, join } = open;
  const [stage, setStage] = useState<Stage>(join ? "choice" : backupId ? "fetching" : "start");
  const [choice, setChoice] = useState<RestoreChoice | null>(join?.choice ?? null);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState<"choosing" | "restoring" | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const status = useCloudStatus();
  const fetchedFor = useRef<string | null>(null);
  const closed = useRef(false);

  const fetchBackup = async (id: string, back: Stage) => {
    setStage("fetching");
    setFailure(null);
    try {
      const answer = await cloud.cloudBackupFetch(id);
      if (closed.current) return;
      setChoice(answer);
      setStage("choice");
    } catch (err) {
      if (closed.current) return;
      setStage(back);
      // A cancelled download needs no message: the user asked for it.
      if (errorCode(err) !== "cancelled") setFailure(errorText(err));
    }
  };

  // With a backup id the download starts at once, once per id.
  useEffect(() => {
    if (!backupId || fetchedFor.current === backupId) return;
    fetchedFor.current = backupId;
    void fetchBackup(backupId, "start");
  }, [backupId]);

  const close = () => {
    closed.current = true;
    if (stage === "fetching") void cloud.cloudBackupCancel().catch(() => null);
    if (join) join.onDeclined();
    onClose();
  };

  const choose = async () => {
    setBusy("choosing");
    setFailure(null);
    try {
      const answer = await backups.chooseBackup();
      if (answer) {
        setChoice(answer);
        setStage("choice");
      }
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(null);
    }
  };

  const restore = async () => {
    if (!choice || !password) return;
    setBusy("restoring");
    setFailure(null);
    try {
      const keptAt = await backups.restoreBackup(choice.token, password);
      const result = await app.unlock(password);
      if (join) await cloud.cloudShare().catch(() => null);
      onRestored({ result, keptAt });
    } catch (err) {
      setFailure(errorText(err));
      setBusy(null);
    }
  };

  const fetching = stage === "fetching";
  const summary = choice?.summary;
  return (
    <Dialog
      title={t("backup.restoreTitle")}
      onDismiss={busy ? null : close}
      testid="restore-dialog"
      footer={
        <>
          {fetching && !backupId ? (
            <Button onClick={() => void cloud.cloudBackupCancel().catch(() => null)} data-testid="restore-cloud-cancel">
              {t("common.cancel")}
            </Button>
          ) : (
            <Button onClick={close} disabled={busy !== null} data-testid="restore-cancel">
              {t("common.cancel")}
            </Button>
          )}
          {stage === "choice" && (
            <Button variant="primary" disabled={!password || busy !== null} onClick={() => void restore()} data-testid="restore-submit">
              {busy === "restoring" && <Spinner />}
              {busy === "restoring" ? t("backup.restoring") : t("backup.restore")}
            </Button>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-4">
        {stage === "start" && (
          <>
            <p className="text-sm text-slate-600">{t("backup.restoreHint")}</p>
            <div className="flex flex-wrap gap-2">
              <Button onClick={() => void choose()} disabled={busy !== null} data-testid="restore-choose-file">
                {busy === "choosing" ? <Spinner /> : <FileArchive aria-hidden className="size-4" />}
                {busy === "choosing" ? t("backup.verifying") : t("backup.chooseFile")}
              </Button>
              <Button
                onClick={() => setStage("cloud-list")}
                disabled={busy !== null || cloudNotSetUp(status)}
                title={cloudNotSetUp(status) ? t("cloud.notSetUp") : undefined}
                aria-describedby={cloudNotSetUp(status) ? "restore-cloud-not-set-up" : undefined}
                data-testid="restore-from-cloud"
              >
                <CloudDownload aria-hidden className="size-4" />
                {t("cloud.fromCloud")}
              </Button>
            </div>
            {cloudNotSetUp(status) && (
              <p className="text-sm text-slate-600" id="restore-cloud-not-set-up" data-testid="restore-cloud-not-set-up">
                {t("cloud.notSetUp")}
              </p>
            )}
          </>
        )}
        {stage === "cloud-list" && (
          <>
            <p className="text-sm text-slate-600">{t("cloud.restoreHint")}</p>
            <CloudList onPick={(id) => void fetchBackup(id, "cloud-list")} />
          </>
        )}
        {fetching && (
          <div className="flex flex-col gap-2" data-testid="restore-fetching">
            <p className="text-sm text-slate-600">{t("cloud.verifyAfter")}</p>
            {status?.busy ? (
              <CloudProgress status={status} />
            ) : (
              <p className="flex items-center gap-2 text-sm text-slate-600">
                <Spinner />
                {t("cloud.phase.downloading")}
              </p>
            )}
          </div>
        )}
        {stage === "choice" && summary && (
          <>
            {join && (
              <p className="text-sm text-slate-700" data-testid="restore-join-intro">
                {t("join.restoreIntro", { device: join.deviceName, when: formatDateTime(join.createdAt) })}
              </p>
            )}
            <div className="rounded-md border border-emerald-200 bg-emerald-50 px-4 py-3" data-testid="restore-summary">
              <p className="flex items-center gap-2 text-sm font-semibold text-emerald-900">
                <ShieldCheck aria-hidden className="size-4" />
                {t("backup.verified")}
              </p>
              <p className="mt-1 font-medium text-ink">{summary.firm_name}</p>
              {summary.created_at && <p className="text-sm text-slate-600">{formatDateTime(summary.created_at)}</p>}
              <p className="text-sm text-slate-600">
                {t("backup.contents", { count: summary.attachments, size: formatSize(summary.total_size) })}
              </p>
            </div>
            {hasData && <Note tone="info">{t("backup.keptAside")}</Note>}
            <PasswordField
              label={t("backup.password")}
              inputTestid="restore-password"
              autoFocus
              value={password}
              disabled={busy !== null}
              onChange={setPassword}
            />
          </>
        )}
        {failure && <Note tone="error" testid="restore-error">{failure}</Note>}
      </div>
    </Dialog>
  );
}
