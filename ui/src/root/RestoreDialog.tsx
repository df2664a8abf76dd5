// Replaces this computer's data with a backup file. The choice is checked by
// the back end before anything changes; the restore then unlocks with the
// backup's password.
import { useState } from "react";
import { FileArchive, ShieldCheck } from "lucide-react";
import { app, backups, cloud } from "../api/commands";
import type { RestoreChoice, UnlockResult } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime, formatSize } from "../lib/format";
import { Button, Dialog, PasswordField, Note, Spinner } from "../components/ui";

export interface RestoreOutcome {
  result: UnlockResult;
  /** The folder that keeps the previous data, or null. */
  keptAt: string | null;
}

export function RestoreDialog({
  hasData,
  fromJoin = false,
  onRestored,
  onClose,
}: {
  /** The has-data form adds the note that the current data is kept aside. */
  hasData: boolean;
  fromJoin?: boolean;
  onRestored: (outcome: RestoreOutcome) => void;
  onClose: () => void;
}) {
  const { t } = useText();
  const [choice, setChoice] = useState<RestoreChoice | null>(null);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState<"choosing" | "restoring" | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const choose = async () => {
    setBusy("choosing");
    setFailure(null);
    try {
      const answer = await backups.chooseBackup();
      if (answer) setChoice(answer);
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
      if (fromJoin) await cloud.cloudShare().catch(() => null);
      onRestored({ result, keptAt });
    } catch (err) {
      setFailure(errorText(err));
      setBusy(null);
    }
  };

  const summary = choice?.summary;
  return (
    <Dialog
      title={t("backup.restoreTitle")}
      onDismiss={busy ? null : onClose}
      testid="restore-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy !== null}>
            {t("common.cancel")}
          </Button>
          {choice && (
            <Button variant="primary" disabled={!password || busy !== null} onClick={() => void restore()} data-testid="restore-submit">
              {busy === "restoring" && <Spinner />}
              {busy === "restoring" ? t("backup.restoring") : t("backup.restore")}
            </Button>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-4">
        {!choice && (
          <>
            <p className="text-sm text-slate-600">{t("backup.restoreHint")}</p>
            <Button onClick={() => void choose()} disabled={busy !== null} data-testid="restore-choose-file" className="self-start">
              {busy === "choosing" ? <Spinner /> : <FileArchive aria-hidden className="size-4" />}
              {busy === "choosing" ? t("backup.verifying") : t("backup.chooseFile")}
            </Button>
          </>
        )}
        {choice && summary && (
          <>
            <div className="rounded-md border border-emerald-200 bg-emerald-50 px-4 py-3" data-testid="restore-summary">
              <p className="flex items-center gap-2 text-sm font-semibold text-emerald-900">
                <ShieldCheck aria-hidden className="size-4" />
                {t("backup.verified")}
              </p>
              <p className="mt-1 font-medium text-ink">{summary.firm_name}</p>
              {summary.created_at && <p className="text-sm text-slate-600">{formatDateTime(summary.created_at)}</p>}
              <p className="text-sm text-slate-600">
                {t("backup.contents", { count: summary.attachments ?? 0, size: formatSize(summary.total_size ?? 0) })}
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
