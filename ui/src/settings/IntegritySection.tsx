// The check of the hash-chained activity log.
import { useState } from "react";
import { FileCheck2 } from "lucide-react";
import { archives } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { Button, Note, Spinner } from "../components/ui";
import { SettingsSection } from "./Section";

export function IntegritySection() {
  const { t } = useText();
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ tone: "success" | "error"; text: string } | null>(null);

  const verify = async () => {
    setBusy(true);
    setNote(null);
    try {
      const check = await archives.verifyLog();
      setNote(
        check.ok
          ? { tone: "success", text: t("integrity.ok", { count: check.entries }) }
          : { tone: "error", text: t("integrity.bad", { seq: check.first_invalid_seq ?? "?" }) },
      );
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsSection id="integrity" title={t("integrity.title")} icon={<FileCheck2 />}>
      <div>
        <Button disabled={busy} onClick={() => void verify()} data-testid="integrity-verify">
          {busy && <Spinner />}
          {t("integrity.verify")}
        </Button>
      </div>
      {note && (
        <Note tone={note.tone} testid="integrity-note">
          {note.text}
        </Note>
      )}
    </SettingsSection>
  );
}
