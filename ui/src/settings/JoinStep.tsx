// Joining: this computer looks for the user's data in the cloud. It either takes part at once
// (automatic backups and sync on) or is offered the newest backup of another computer to
// restore first, in the restore dialog's joining form.
import { useCallback, useEffect, useRef, useState } from "react";
import { cloud } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { Button, Note, Spinner } from "../components/ui";
import type { JoinRestore } from "../root/RestoreDialog";

type JoinState = { name: "looking" } | { name: "joined" } | { name: "offered" } | { name: "declined" } | { name: "failed"; reason: string };

export function JoinStep({ onRestore }: { onRestore: (join: JoinRestore) => void }) {
  const { t } = useText();
  const [state, setState] = useState<JoinState>({ name: "looking" });
  const started = useRef(false);

  const run = useCallback(async () => {
    setState({ name: "looking" });
    try {
      const outcome = await cloud.cloudJoin();
      if (outcome.outcome === "joined") {
        setState({ name: "joined" });
        return;
      }
      setState({ name: "offered" });
      onRestore({
        choice: outcome.choice,
        deviceName: outcome.device_name,
        createdAt: outcome.created_at,
        onDeclined: () => {
          void cloud
            .cloudBackupSetAuto(true)
            .catch(() => null)
            .then(() => setState({ name: "declined" }));
        },
      });
    } catch (err) {
      setState({ name: "failed", reason: errorText(err) });
    }
  }, [onRestore]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void run();
  }, [run]);

  switch (state.name) {
    case "looking":
      return (
        <Note tone="info" testid="join-looking">
          <span className="flex items-center gap-2">
            <Spinner />
            {t("join.looking")}
          </span>
        </Note>
      );
    case "joined":
      return (
        <Note tone="success" testid="join-joined">
          {t("join.joined")}
        </Note>
      );
    case "declined":
      return (
        <Note tone="info" testid="join-declined">
          {t("join.declined")}
        </Note>
      );
    case "failed":
      return (
        <Note tone="error" testid="join-failed">
          <span className="flex flex-col items-start gap-2">
            {t("join.failed", { reason: state.reason })}
            <Button onClick={() => void run()} data-testid="join-retry">
              {t("join.retry")}
            </Button>
          </span>
        </Note>
      );
    case "offered":
      return null;
  }
}
