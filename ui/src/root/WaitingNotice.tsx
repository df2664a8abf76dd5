// Shown while the window waits for this computer's last changes to be sent.
import { useEffect, useRef } from "react";
import { CloudUpload } from "lucide-react";
import { cloud } from "../api/commands";
import { exists } from "../i18n";
import { useText } from "../i18n/react";
import { useCloudStatus } from "../lib/cloud";
import { destroyWindow } from "../lib/shell";
import { Button, CloudProgress, Dialog, Note } from "../components/ui";

function close() {
  void destroyWindow().catch((err) => console.error("window destroy failed", err));
}

export function WaitingNotice() {
  const { t } = useText();
  const status = useCloudStatus();
  const done = useRef(false);
  const failed = status && !status.busy && status.sync_error ? status.sync_error : null;

  useEffect(() => {
    if (!status || status.busy || status.sync_error || done.current) return;
    done.current = true;
    close();
  }, [status]);

  const closeWithout = async () => {
    await cloud.cloudBackupCancel().catch((err) => console.warn("cloud_backup_cancel failed", err));
    close();
  };

  if (failed) {
    const reason = exists("errors." + failed) ? t("errors." + failed) : t("errors.unknown");
    return (
      <Dialog testid="waiting-notice" label={t("sync.closingTitle")} footer={<Button variant="primary" onClick={close} data-testid="waiting-close-anyway">{t("sync.closeAnyway")}</Button>}>
        <Note tone="warning" testid="waiting-failed">{t("sync.closingFailed", { reason })}</Note>
      </Dialog>
    );
  }
  return (
    <Dialog
      testid="waiting-notice"
      label={t("sync.closingTitle")}
      footer={
        <Button onClick={() => void closeWithout()} data-testid="waiting-close-without">
          {t("sync.closeWithout")}
        </Button>
      }
    >
      <div className="flex flex-col gap-3">
        <div className="flex items-center gap-3">
          <CloudUpload aria-hidden className="size-5 text-brand" />
          <h2 className="font-serif text-lg font-semibold text-ink">{t("sync.closingTitle")}</h2>
        </div>
        <p className="text-sm text-slate-600">{t("sync.closingHint")}</p>
        <CloudProgress status={status} />
      </div>
    </Dialog>
  );
}
