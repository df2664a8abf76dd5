// Checking for a newer version and installing it.
import { useState } from "react";
import { RefreshCw } from "lucide-react";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { findUpdate, type Update } from "../lib/update";
import { Button, Note, Spinner } from "../components/ui";
import { SettingsSection } from "./Section";
import { InstallButton } from "./InstallButton";

type Check = { state: "idle" | "checking" | "none" | "failed" } | { state: "found"; update: Update };

export function UpdatesSection() {
  const { t } = useText();
  const [check, setCheck] = useState<Check>({ state: "idle" });
  const [installing, setInstalling] = useState(false);

  const run = async () => {
    setCheck({ state: "checking" });
    try {
      const update = await findUpdate();
      setCheck(update ? { state: "found", update } : { state: "none" });
    } catch (err) {
      console.warn("update check failed", errorText(err));
      setCheck({ state: "failed" });
    }
  };

  return (
    <SettingsSection id="updates" title={t("settings.updates")} icon={<RefreshCw />}>
      <div>
        <Button disabled={check.state === "checking" || installing} onClick={() => void run()} data-testid="update-check">
          {check.state === "checking" && <Spinner />}
          {t("settings.checkUpdates")}
        </Button>
      </div>
      {check.state === "none" && (
        <Note tone="success" testid="update-none">
          {t("settings.upToDate")}
        </Note>
      )}
      {check.state === "failed" && (
        <Note tone="error" testid="update-check-failed">
          {t("update.checkFailed")}
        </Note>
      )}
      {check.state === "found" && (
        <div className="flex flex-col gap-3 rounded-md border border-sky-200 bg-sky-50 px-4 py-3" data-testid="update-found">
          <p className="text-sm font-medium text-sky-950">{t("update.available", { version: check.update.version })}</p>
          <p className="text-sm text-sky-900">{t("update.safe")}</p>
          <InstallButton update={check.update} onRunning={setInstalling} />
        </div>
      )}
    </SettingsSection>
  );
}
