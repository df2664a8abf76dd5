import { useState } from "react";
import { archives } from "../api/commands";
import type { ArchiveSummary } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { Button, Dialog, PasswordField, Note, Spinner } from "../components/ui";

export function BulkDeleteDialog({
  rows,
  onClose,
  onDeleted,
}: {
  rows: ArchiveSummary[];
  onClose: () => void;
  onDeleted: (count: number) => void;
}) {
  const { t } = useText();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const count = rows.length;

  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    try {
      onDeleted(await archives.deleteArchives(rows.map((r) => r.id), password));
    } catch (err) {
      setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("bulk.confirmTitle", { count })}
      onDismiss={busy ? null : onClose}
      testid="bulk-delete-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button variant="danger" disabled={!password || busy} onClick={() => void confirm()} data-testid="bulk-confirm">
            {busy && <Spinner />}
            {t("bulk.confirm", { count })}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <ul className="max-h-40 list-inside list-disc overflow-y-auto rounded-md bg-slate-50 px-3 py-2 text-sm text-ink">
          {rows.map((r) => (
            <li key={r.id}>{r.display_name}</li>
          ))}
        </ul>
        <Note tone="warning">{t("bulk.confirmBody")}</Note>
        <PasswordField
          label={t("bulk.password")}
          inputTestid="bulk-password"
          autoFocus
          value={password}
          disabled={busy}
          onChange={setPassword}
        />
        {failure && <Note tone="error" testid="bulk-error">{failure}</Note>}
      </div>
    </Dialog>
  );
}
