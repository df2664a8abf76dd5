// Local backups, the restore dialog, and the cloud backup with synchronisation.
import { useState } from "react";
import { Cloud, HardDriveDownload } from "lucide-react";
import { backups } from "../api/commands";
import type { CloudStatus } from "../api/schemas";
import { useText } from "../i18n/react";
import { backupLight, useCloudStatus } from "../lib/cloud";
import { errorText } from "../lib/errors";
import { LIGHT_COLOURS } from "../root/TopBar";
import { Button, Note, Spinner } from "../components/ui";
import { CloudPanel, type CloudRestoreRequest } from "./CloudPanel";
import { Hint, SettingsSection, SubHeading } from "./Section";

/** The cloud light of the top bar, as the badge of the section's title. */
function LightBadge({ status }: { status: CloudStatus }) {
  const { t } = useText();
  const light = backupLight(status);
  return (
    <span className="flex items-center gap-1.5 text-xs text-slate-600" data-testid="backup-badge" data-tone={light.tone}>
      <span aria-hidden className={`size-2 rounded-full ${LIGHT_COLOURS[light.tone]}`} />
      {t(light.key, light.values)}
      {light.percent != null && ` ${light.percent}%`}
    </span>
  );
}

function LocalBackup({ onRestore }: { onRestore: () => void }) {
  const { t } = useText();
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ tone: "info" | "success" | "error"; text: string } | null>(null);

  const create = async () => {
    setBusy(true);
    setNote({ tone: "info", text: t("backup.creating") });
    try {
      const answer = await backups.createBackup();
      // No answer: the save dialog was cancelled.
      setNote(answer ? { tone: "success", text: t("backup.created", { path: answer.path }) } : null);
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <Hint>{t("backup.hint")}</Hint>
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" disabled={busy} onClick={() => void create()} data-testid="backup-create">
          {busy ? <Spinner /> : <HardDriveDownload aria-hidden className="size-4" />}
          {t("backup.create")}
        </Button>
        <Button disabled={busy} onClick={() => onRestore()} data-testid="backup-restore">
          {t("backup.restoreTitle")}
        </Button>
      </div>
      {note && (
        <Note tone={note.tone} testid="backup-note">
          {note.text}
        </Note>
      )}
    </div>
  );
}

export function BackupSection({ onRestore }: { onRestore: (request?: CloudRestoreRequest) => void }) {
  const { t } = useText();
  const status = useCloudStatus();
  return (
    <SettingsSection id="backup" title={t("settings.backup")} icon={<HardDriveDownload />} badge={status && <LightBadge status={status} />}>
      <LocalBackup onRestore={onRestore} />
      <div className="flex flex-col gap-3 border-t border-slate-100 pt-4" data-testid="cloud-section">
        <SubHeading>
          <span className="flex items-center gap-2">
            <Cloud aria-hidden className="size-4 text-brand" />
            {t("cloud.title")}
          </span>
        </SubHeading>
        <CloudPanel status={status} onRestore={onRestore} />
      </div>
    </SettingsSection>
  );
}
