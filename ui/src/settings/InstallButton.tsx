// "Install and restart" with the update steps and their failure text; the settings view and the
// home view's banner share it.
import { useState } from "react";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { installUpdate, type Update } from "../lib/update";
import { Button, Note, Spinner } from "../components/ui";

export function InstallButton({ update, onRunning, extra }: { update: Update; onRunning?: (running: boolean) => void; extra?: React.ReactNode }) {
  const { t } = useText();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const install = async () => {
    setRunning(true);
    onRunning?.(true);
    setFailure(null);
    try {
      await installUpdate(update);
    } catch (err) {
      setFailure(errorText(err));
      setRunning(false);
      onRunning?.(false);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" disabled={running} onClick={() => void install()} data-testid="update-install">
          {running && <Spinner />}
          {running ? t("update.installing") : t("update.install")}
        </Button>
        {extra}
      </div>
      {failure && (
        <Note tone="error" testid="update-failed">
          {failure}
        </Note>
      )}
    </div>
  );
}
