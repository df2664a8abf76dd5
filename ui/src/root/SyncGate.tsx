// The first synchronisation after start, unlock, recovery, restore or lock.
// It shows itself only when the pass takes longer than GATE_DELAY_MS.
import { useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { cloud } from "../api/commands";
import type { SyncMerged } from "../api/schemas";
import { useText } from "../i18n/react";
import { useCloudStatus } from "../lib/cloud";
import { errorCode } from "../lib/errors";
import { Button, CloudProgress } from "../components/ui";

export const GATE_DELAY_MS = 400;

export type GateOutcome = { outcome: "done"; merged: SyncMerged } | { outcome: "failed"; code: string } | { outcome: string };

export function SyncGate({ onEnd }: { onEnd: (outcome: GateOutcome) => void }) {
  const { t } = useText();
  const [visible, setVisible] = useState(false);
  const ended = useRef(false);
  const started = useRef(false);
  const end = useRef(onEnd);
  end.current = onEnd;

  const finish = (outcome: GateOutcome) => {
    if (ended.current) return;
    ended.current = true;
    end.current(outcome);
  };

  useEffect(() => {
    const timer = setTimeout(() => setVisible(true), GATE_DELAY_MS);
    if (!started.current) {
      started.current = true;
      cloud
        .cloudSyncNow()
        .then((answer) =>
          finish(answer.outcome === "done" ? { outcome: "done", merged: answer.merged } : { outcome: answer.outcome }),
        )
        .catch((err) => finish({ outcome: "failed", code: errorCode(err) ?? "unknown" }));
    }
    return () => clearTimeout(timer);
  }, []);

  const skip = () => {
    void cloud.cloudBackupCancel().catch((err) => console.warn("cloud_backup_cancel failed", err));
    finish({ outcome: "failed", code: "cancelled" });
  };

  if (!visible) return <div className="h-full bg-paper" data-testid="sync-gate-pending" />;
  return <GateCard onSkip={skip} title={t("sync.checking")} />;
}

function GateCard({ onSkip, title }: { onSkip: () => void; title: string }) {
  const { t } = useText();
  const status = useCloudStatus();
  return (
    <div className="flex h-full items-center justify-center bg-paper p-6">
      <section data-testid="sync-gate" className="flex w-full max-w-md flex-col gap-4 rounded-xl border border-slate-200 bg-white p-7 shadow-sm">
        <div className="flex items-center gap-3">
          <RefreshCw aria-hidden className="size-5 animate-spin text-brand" />
          <h1 className="font-serif text-lg font-semibold text-ink">{title}</h1>
        </div>
        <p className="text-sm leading-relaxed text-slate-600">{t("sync.checkingHint")}</p>
        <CloudProgress status={status} />
        <div className="flex justify-end">
          <Button onClick={onSkip} data-testid="sync-skip">
            {t("sync.skip")}
          </Button>
        </div>
      </section>
    </div>
  );
}
