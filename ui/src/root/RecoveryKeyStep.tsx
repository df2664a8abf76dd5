// The recovery key of a new store, shown until the user confirms having saved it: as the last
// step of the set-up wizard, and again after an unlock when that confirmation never came.
import { useEffect, useState } from "react";
import { Copy, KeyRound, Printer } from "lucide-react";
import { app } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { Button, Note, Spinner } from "../components/ui";
import { AuthLayout, ScreenHeading } from "./AuthLayout";

/** How long the copy button reads "copied" before it offers copying again. */
export const COPIED_MS = 2000;

export function RecoveryKeyStep({
  recoveryKey,
  fullName,
  over,
  onConfirmed,
}: {
  recoveryKey: string;
  fullName: string;
  /** The wizard's "step n of 4"; none outside the wizard. */
  over?: string;
  onConfirmed: () => void;
}) {
  const { t } = useText();
  const [copied, setCopied] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const copyKey = async () => {
    try {
      await navigator.clipboard.writeText(recoveryKey);
      setCopied(true);
    } catch (err) {
      console.warn("clipboard write failed", err);
    }
  };

  // The store forgets the key only when the user has confirmed saving it.
  const finish = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await app.confirmRecoveryKey();
      onConfirmed();
    } catch (err) {
      setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <AuthLayout testid="setup-step-4" wide>
      <ScreenHeading over={over} title={t("setup.recovery.title")} />
      <Note tone="warning">{t("setup.recovery.subtitle")}</Note>
      <div className="print-card mt-4 rounded-lg border-2 border-dashed border-slate-300 bg-slate-50 px-5 py-4" data-testid="recovery-card">
        <p className="flex items-center gap-2 text-xs font-semibold uppercase tracking-wider text-slate-600">
          <KeyRound aria-hidden className="size-4" />
          {"Quorvel — " + t("fields.recoveryKey") + " · " + fullName}
        </p>
        <p className="mt-2 font-mono text-lg font-semibold tracking-wide text-ink" data-testid="recovery-key">
          {recoveryKey.split("-").map((group, i, all) => (
            <span key={i} className="inline-block whitespace-nowrap">
              {group}
              {i < all.length - 1 ? "-" : ""}
            </span>
          ))}
        </p>
      </div>
      <div className="mt-3 flex gap-2">
        <Button size="sm" onClick={() => void copyKey()} data-testid="recovery-copy" aria-live="polite">
          <Copy aria-hidden className="size-3.5" />
          {copied ? t("setup.recovery.copied") : t("setup.recovery.copy")}
        </Button>
        <Button size="sm" onClick={() => window.print()} data-testid="recovery-print">
          <Printer aria-hidden className="size-3.5" />
          {t("setup.recovery.print")}
        </Button>
      </div>
      <label className="mt-5 flex cursor-pointer items-start gap-2.5 rounded-md border border-slate-200 px-3 py-2.5 text-sm text-slate-700 hover:bg-slate-50">
        <input
          type="checkbox"
          className="mt-0.5 size-4 accent-brand"
          checked={confirmed}
          disabled={busy}
          onChange={(e) => setConfirmed(e.target.checked)}
          data-testid="recovery-confirm"
        />
        {t("setup.recovery.confirm")}
      </label>
      {failure && (
        <div className="mt-3">
          <Note tone="error" testid="recovery-confirm-error">
            {failure}
          </Note>
        </div>
      )}
      <div className="mt-5 flex justify-end">
        <Button variant="primary" size="lg" disabled={!confirmed || busy} onClick={() => void finish()} data-testid="setup-finish">
          {busy && <Spinner />}
          {t("setup.recovery.finish")}
        </Button>
      </div>
    </AuthLayout>
  );
}
