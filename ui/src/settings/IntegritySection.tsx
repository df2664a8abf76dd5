// The check of the hash-chained activity log.
import { FileCheck2 } from "lucide-react";
import { archives } from "../api/commands";
import { useText } from "../i18n/react";
import { Button, Note, Spinner } from "../components/ui";
import { SettingsSection, useSectionAction } from "./Section";

export function IntegritySection() {
  const { t } = useText();
  const { busy, note, run } = useSectionAction();

  const verify = () =>
    run(async () => {
      const check = await archives.verifyLog();
      return check.ok ? t("integrity.ok", { count: check.entries }) : { tone: "error", text: t("integrity.bad", { seq: check.first_invalid_seq ?? "?" }) };
    });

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
