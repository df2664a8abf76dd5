// Adjusting what one session charges per type of work (from a report row).
import { useEffect, useState } from "react";
import { archives } from "../api/commands";
import type { Session, SessionRevision } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatBilledMinutes, formatDateTime, formatMoney, lineTypeName, parseMoneyInput } from "../lib/format";
import { lineEstimate } from "../lib/billing";
import { Button, Dialog, Note, Spinner, inputClass } from "../components/ui";
import { ChangeLog } from "./changeLog";

export function AmountDialog({
  archiveId,
  sessionId,
  clientName,
  onClose,
  onSaved,
}: {
  archiveId: string;
  sessionId: string;
  clientName: string;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t, lang } = useText();
  const [session, setSession] = useState<Session | null>(null);
  const [entries, setEntries] = useState<string[]>([]);
  const [revisions, setRevisions] = useState<SessionRevision[]>([]);
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    archives
      .listSessions(archiveId)
      .then((list) => {
        const found = list.find((s) => s.id === sessionId) ?? null;
        setSession(found);
        setEntries((found?.lines ?? []).map((l) => ((l.amount_cents ?? 0) / 100).toFixed(2)));
      })
      .catch((err) => setFailure(errorText(err)));
    archives.sessionRevisions(sessionId).then(setRevisions).catch(() => setRevisions([]));
  }, [archiveId, sessionId]);

  const currency = session?.currency ?? "USD";
  const lines = session?.lines ?? [];
  const estimates = lines.map((l) => lineEstimate(l.pricing, l.rate_cents ?? 0, l.billed_minutes ?? 0));

  const save = async () => {
    const cents = entries.map(parseMoneyInput);
    if (cents.some((c) => c === null)) {
      setFailure(t("sessionEdit.invalid"));
      return;
    }
    setBusy(true);
    setFailure(null);
    try {
      await archives.setSessionAmounts(sessionId, cents as number[], reason.trim() === "" ? null : reason.trim());
      onSaved();
    } catch (err) {
      setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("amountEdit.title")}
      onDismiss={busy ? null : onClose}
      testid="amount-dialog"
      width="max-w-2xl"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" onClick={() => void save()} disabled={busy || !session} data-testid="amount-save">
            {busy && <Spinner />}
            {t("common.save")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <p className="text-sm font-medium text-ink">
          {clientName}
          {session && " · " + formatDateTime(session.opened_at)}
        </p>
        <p className="text-sm text-slate-600">{t("amountEdit.hint")}</p>
        <table className="w-full text-sm">
          <thead className="text-left text-xs text-slate-600">
            <tr>
              <th className="py-1 font-medium">{t("sessionEdit.type")}</th>
              <th className="py-1 font-medium">{t("sessionEdit.time")}</th>
              <th className="py-1 text-right font-medium">{t("amountEdit.byRate")}</th>
              <th className="py-1 text-right font-medium">{t("amountEdit.charged")}</th>
            </tr>
          </thead>
          <tbody className="divide-y divide-slate-100">
            {lines.map((l, i) => (
              <tr key={i}>
                <td className="py-2">{lineTypeName(l, lang)}</td>
                <td className="py-2 text-slate-600">
                  {formatBilledMinutes(l.billed_minutes ?? 0)} · {l.pricing === "flat" ? t("rates.flat") : formatMoney(l.rate_cents ?? 0, currency) + "/h"}
                </td>
                <td className="py-2 text-right tabular-nums">
                  {formatMoney(estimates[i] ?? 0, currency)}
                  {parseMoneyInput(entries[i] ?? "") !== estimates[i] && (
                    <button type="button" className="ml-2 text-xs text-brand hover:underline" onClick={() => setEntries(entries.map((e, j) => (j === i ? ((estimates[i] ?? 0) / 100).toFixed(2) : e)))}>
                      {t("amountEdit.useRate")}
                    </button>
                  )}
                </td>
                <td className="py-2 text-right">
                  <input className={`${inputClass} w-28 text-right`} value={entries[i] ?? ""} onChange={(e) => setEntries(entries.map((x, j) => (j === i ? e.target.value : x)))} />
                </td>
              </tr>
            ))}
          </tbody>
          <tfoot className="font-semibold">
            <tr>
              <td className="py-2" colSpan={2} />
              <td className="py-2 text-right tabular-nums">{formatMoney(estimates.reduce((a, b) => a + b, 0), currency)}</td>
              <td className="py-2 text-right tabular-nums">{formatMoney(entries.reduce((a, e) => a + (parseMoneyInput(e) ?? 0), 0), currency)}</td>
            </tr>
          </tfoot>
        </table>
        <label className="flex flex-col gap-1 text-[13px] font-medium text-slate-700">
          {t("sessionEdit.reason")}
          <input className={inputClass} placeholder={t("amountEdit.reasonHint")} value={reason} onChange={(e) => setReason(e.target.value)} />
        </label>
        {failure && <Note tone="error">{failure}</Note>}
        <ChangeLog revisions={revisions} currency={currency} />
      </div>
    </Dialog>
  );
}
