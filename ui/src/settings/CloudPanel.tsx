// The cloud panel of the backup settings: backing up now, the daily backup and sync switches,
// what the last backup and sync did, and the user's cloud backups with restore and delete.
import { useCallback, useEffect, useRef, useState } from "react";
import { CloudUpload, Trash2 } from "lucide-react";
import { cloud } from "../api/commands";
import type { CloudBackups, CloudStatus } from "../api/schemas";
import { useText } from "../i18n/react";
import { cloudNotSetUp, codeText } from "../lib/cloud";
import { errorText } from "../lib/errors";
import { formatDateTime, formatSize } from "../lib/format";
import { Button, CloudProgress, ConfirmDialog, Note, Spinner } from "../components/ui";
import { CloudBackupList, type JoinRestore } from "../root/RestoreDialog";
import { JoinStep } from "./JoinStep";
import { Hint, SubHeading } from "./Section";

export interface CloudRestoreRequest {
  backupId?: string;
  join?: JoinRestore;
}

// Joining runs at most once in the page's life.
let joinSeen = false;

/**
 * Whether this computer still has to join the user's group: it has a cloud account (its list
 * loads) but has never shared, backed up or tried to.
 */
function needsJoin(status: CloudStatus): boolean {
  return !status.busy && !status.auto && !status.sync && !status.last_success && !status.last_error;
}

function Check({
  label,
  hint,
  checked,
  disabled,
  onChange,
  testid,
  reason,
}: {
  label: string;
  hint: string;
  checked: boolean;
  disabled: boolean;
  onChange: (on: boolean) => void;
  testid: string;
  /** Why the switch cannot be used, when it cannot. */
  reason?: string;
}) {
  return (
    <label className="flex items-start gap-2.5 text-sm" title={reason}>
      <input
        type="checkbox"
        className="mt-0.5 size-4 accent-brand disabled:cursor-not-allowed"
        checked={checked}
        disabled={disabled}
        aria-describedby={reason ? "cloud-not-set-up" : undefined}
        onChange={(e) => onChange(e.target.checked)}
        data-testid={testid}
      />
      <span>
        <span className="font-medium text-ink">{label}</span>
        <span className="block text-slate-600">{hint}</span>
      </span>
    </label>
  );
}

export function CloudPanel({
  status: live,
  onRestore,
}: {
  /** The status from `cloud_backup_state` and the "cloud-backup" events. */
  status: CloudStatus | null;
  onRestore: (request: CloudRestoreRequest) => void;
}) {
  const { t } = useText();
  // Command answers replace the shown status until the next event.
  const [answered, setAnswered] = useState<CloudStatus | null>(null);
  useEffect(() => setAnswered(null), [live]);
  const status = answered ?? live;
  const [list, setList] = useState<CloudBackups | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [joining, setJoining] = useState(false);
  const busy = !!status?.busy;
  // Without credentials every cloud action is shown, disabled, with the reason once above them.
  const notSetUp = cloudNotSetUp(status);
  const offReason = notSetUp ? t("cloud.notSetUp") : undefined;

  // The list is asked for once the status is known and says the credentials are there.
  const known = status !== null;
  const load = useCallback(async () => {
    if (!known || notSetUp) return;
    try {
      setList(await cloud.cloudBackups());
    } catch (err) {
      setFailure(errorText(err));
    }
  }, [known, notSetUp]);

  // Read once, and once more when the credentials appear.
  useEffect(() => {
    void load();
  }, [load]);

  // The list is read again each time a running cloud task ends.
  const wasBusy = useRef(busy);
  useEffect(() => {
    if (wasBusy.current && !busy) void load();
    wasBusy.current = busy;
  }, [busy, load]);

  useEffect(() => {
    if (joinSeen || !list || !status || notSetUp || !needsJoin(status)) return;
    joinSeen = true;
    setJoining(true);
  }, [list, status, notSetUp]);

  const act = async (name: string, call: () => Promise<CloudStatus | null>) => {
    setPending(name);
    setFailure(null);
    try {
      const next = await call();
      if (next) setAnswered(next);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setPending(null);
    }
  };

  const remove = async (id: string) => {
    setPending("delete");
    setFailure(null);
    try {
      await cloud.cloudBackupDelete(id);
      await load();
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setPending(null);
      setDeleting(null);
    }
  };

  const phase = status?.busy?.phase;
  return (
    <div className="flex flex-col gap-4" data-testid="cloud-panel">
      <Hint>{t("cloud.hint")}</Hint>
      {notSetUp && (
        <Note tone="info" testid="cloud-not-set-up">
          <span id="cloud-not-set-up">{t("cloud.notSetUp")}</span> {t("cloud.notSetUpHint")}
        </Note>
      )}
      {joining && <JoinStep onRestore={(join) => onRestore({ join })} />}

      <div className="flex flex-wrap items-center gap-2">
        <Button
          variant="primary"
          disabled={busy || pending !== null || notSetUp}
          title={offReason}
          aria-describedby={notSetUp ? "cloud-not-set-up" : undefined}
          onClick={() => void act("now", () => cloud.cloudBackupNow())}
          data-testid="cloud-backup-now"
        >
          {pending === "now" ? <Spinner /> : <CloudUpload aria-hidden className="size-4" />}
          {t("cloud.backUpNow")}
        </Button>
        {busy && phase !== "downloading" && (
          <Button onClick={() => void act("cancel", () => cloud.cloudBackupCancel())} data-testid="cloud-backup-cancel">
            {t("common.cancel")}
          </Button>
        )}
      </div>
      {busy && phase !== "downloading" && <CloudProgress status={status} />}

      {status && (
        <div className="flex flex-col gap-3">
          <Check
            label={t("cloud.auto")}
            hint={t("cloud.autoHint")}
            checked={status.auto}
            disabled={pending !== null || notSetUp}
            reason={offReason}
            onChange={(on) => void act("auto", () => cloud.cloudBackupSetAuto(on))}
            testid="cloud-auto"
          />
          <Check
            label={t("cloud.sync")}
            hint={t("cloud.syncHint")}
            checked={status.sync}
            disabled={pending !== null || notSetUp}
            reason={offReason}
            onChange={(on) => void act("sync", () => cloud.cloudSyncSet(on))}
            testid="cloud-sync"
          />
        </div>
      )}

      {status && (
        <div className="flex flex-col gap-1.5 text-sm text-slate-700" data-testid="cloud-state">
          {status.sync && (
            <>
              <p>{status.last_sync ? t("cloud.syncedAt", { date: formatDateTime(status.last_sync) }) : t("cloud.neverSynced")}</p>
              {!!status.unsent && <p>{t("cloud.unsentHere")}</p>}
              {status.waiting_for_session && <p data-testid="cloud-waiting-session">{t("cloud.waitingForSession")}</p>}
              {status.sync_error && (
                <Note tone="error" testid="cloud-sync-failed">
                  {t("cloud.syncFailed", { reason: codeText(status.sync_error) })}
                </Note>
              )}
            </>
          )}
          {status.skipped_sets > 0 && (
            <p data-testid="cloud-skipped-sets">{t("cloud.skippedSets", { count: status.skipped_sets })}</p>
          )}
          {status.waiting_files > 0 && (
            <p data-testid="cloud-waiting-files">{t("cloud.waitingFiles", { count: status.waiting_files })}</p>
          )}
          {!busy && status.last_error ? (
            <Note tone="error" testid="cloud-last-failed">
              {t("cloud.lastFailed", { reason: codeText(status.last_error) })}
            </Note>
          ) : (
            status.last_success && <p data-testid="cloud-last">{t("cloud.last", { date: formatDateTime(status.last_success) })}</p>
          )}
        </div>
      )}

      {!notSetUp && <div className="flex flex-col gap-2">
        <SubHeading>{t("cloud.listTitle")}</SubHeading>
        {!list && !failure && (
          <p className="flex items-center gap-2 text-sm text-slate-600">
            <Spinner />
            {t("cloud.loading")}
          </p>
        )}
        {list && list.backups.length === 0 && (
          <p className="text-sm text-slate-600" data-testid="cloud-none">
            {t("cloud.none")}
          </p>
        )}
        {list && list.backups.length > 0 && (
          <CloudBackupList
            backups={list.backups}
            testid="cloud-list"
            rowTestid="cloud-row"
            actions={(b) => (
              <>
                <Button disabled={busy} onClick={() => onRestore({ backupId: b.id })} data-testid="cloud-row-restore">
                  {t("backup.restore")}
                </Button>
                <Button
                  variant="ghost"
                  disabled={pending !== null}
                  onClick={() => setDeleting(b.id)}
                  data-testid="cloud-row-delete"
                  title={t("cloud.delete")}
                >
                  <Trash2 aria-hidden className="size-4" />
                  {t("cloud.delete")}
                </Button>
              </>
            )}
          />
        )}
        {list && list.used_bytes != null && list.quota_bytes != null && (
          <p className="text-xs text-slate-600" data-testid="cloud-space">
            {t("cloud.space", { used: formatSize(list.used_bytes), quota: formatSize(list.quota_bytes), keep: list.keep })}
          </p>
        )}
      </div>}

      {failure && (
        <Note tone="error" testid="cloud-error" onClose={() => setFailure(null)}>
          {failure}
        </Note>
      )}
      {deleting && (
        <ConfirmDialog
          question={t("cloud.deleteConfirm")}
          yes={t("cloud.delete")}
          no={t("common.cancel")}
          danger
          busy={pending === "delete"}
          onYes={() => void remove(deleting)}
          onNo={() => setDeleting(null)}
          testid="cloud-delete-confirm"
        />
      )}
    </div>
  );
}
