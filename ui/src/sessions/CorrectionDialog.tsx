// Correcting a closed session: its types of work, time, amounts and summary.
import { useEffect, useState } from "react";
import { Plus, X } from "lucide-react";
import { archives } from "../api/commands";
import type { RevisionType, Session, SessionRevision } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatBilledMinutes, formatMoney, nameByLanguage, parseMoneyInput } from "../lib/format";
import { MAX_CORRECTION_LINES, MAX_LINE_MINUTES, lineEstimate, readHoursMinutes } from "../lib/billing";
import { Button, Dialog, Note, Spinner, inputClass } from "../components/ui";
import { ChangeLog } from "./changeLog";

interface EditLine {
  typeId: string;
  hours: string;
  minutes: string;
  amount: string;
}

/** Money as the amount entry shows it: plain digits with two decimals. */
function amountText(cents: number): string {
  return (cents / 100).toFixed(2);
}

export function CorrectionDialog({ session, onClose, onSaved }: { session: Session; onClose: () => void; onSaved: () => void }) {
  const { t, lang } = useText();
  const currency = session.currency ?? "USD";
  const sessionLines =
    session.lines && session.lines.length > 0
      ? session.lines
      : [
          {
            revision_type_id: session.revision_type_id ?? "",
            revision_type_name_es: session.revision_type_name_es,
            revision_type_name_en: session.revision_type_name_en,
            pricing: session.pricing ?? "hourly",
            rate_cents: session.rate_cents ?? 0,
            billed_minutes: session.billed_minutes ?? 0,
            amount_cents: session.amount_cents ?? 0,
          },
        ];
  const [types, setTypes] = useState<RevisionType[]>([]);
  const [revisions, setRevisions] = useState<SessionRevision[]>([]);
  const [lines, setLines] = useState<EditLine[]>(() =>
    sessionLines.map((l) => ({
      typeId: l.revision_type_id ?? "",
      hours: String(Math.floor((l.billed_minutes ?? 0) / 60)),
      minutes: String((l.billed_minutes ?? 0) % 60),
      amount: amountText(l.amount_cents ?? 0),
    })),
  );
  const [summary, setSummary] = useState(session.summary ?? "");
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    archives.listRevisionTypes(true).then(setTypes).catch((err) => setFailure(errorText(err)));
    archives.sessionRevisions(session.id).then(setRevisions).catch(() => setRevisions([]));
  }, [session.id]);

  /** Pricing and rate of a type: from the session's own line of that type, else from the type list. */
  const pricingOf = (typeId: string) => {
    const own = sessionLines.find((l) => l.revision_type_id === typeId);
    if (own) return { pricing: own.pricing ?? "hourly", rate: own.rate_cents ?? 0 };
    const listed = types.find((x) => x.id === typeId);
    return { pricing: listed?.pricing ?? "hourly", rate: listed?.rate_cents ?? 0 };
  };
  const estimate = (l: EditLine) => {
    const m = readHoursMinutes(l.hours, l.minutes) ?? 0;
    const p = pricingOf(l.typeId);
    return lineEstimate(p.pricing, p.rate, m);
  };
  const typeName = (typeId: string) => {
    const listed = types.find((x) => x.id === typeId);
    if (listed) return nameByLanguage(listed, lang);
    const own = sessionLines.find((l) => l.revision_type_id === typeId);
    return (lang === "en" ? own?.revision_type_name_en : own?.revision_type_name_es) ?? "—";
  };
  const ownTypeIds = sessionLines.map((l) => l.revision_type_id ?? "").filter(Boolean);
  const choices = (index: number) => {
    const taken = new Set(lines.filter((_, i) => i !== index).map((l) => l.typeId));
    const ids = [...types.filter((x) => x.active !== false).map((x) => x.id), ...ownTypeIds];
    return [...new Set(ids)].filter((id) => !taken.has(id));
  };

  const update = (index: number, change: Partial<EditLine>, recompute = false) =>
    setLines((all) =>
      all.map((l, i) => {
        if (i !== index) return l;
        const next = { ...l, ...change };
        return recompute ? { ...next, amount: amountText(estimate(next)) } : next;
      }),
    );

  const unused = types.filter((x) => x.active !== false && !lines.some((l) => l.typeId === x.id));
  const addLine = () => {
    const first = unused[0];
    if (!first) return;
    setLines([...lines, { typeId: first.id, hours: "0", minutes: "0", amount: amountText(lineEstimate(first.pricing, first.rate_cents, 0)) }]);
  };

  const save = async () => {
    const edit = [];
    for (const l of lines) {
      const minutes = readHoursMinutes(l.hours, l.minutes);
      const cents = parseMoneyInput(l.amount);
      if (minutes === null || minutes > MAX_LINE_MINUTES || !l.typeId || cents === null) {
        setFailure(t("sessionEdit.invalid"));
        return;
      }
      edit.push({ revision_type_id: l.typeId, billed_minutes: minutes, amount_cents: cents });
    }
    setBusy(true);
    setFailure(null);
    try {
      await archives.editSession(session.id, {
        lines: edit,
        summary: summary.trim() === "" ? null : summary.trim(),
        reason: reason.trim() === "" ? null : reason.trim(),
      });
      onSaved();
    } catch (err) {
      setFailure(errorText(err));
      setBusy(false);
    }
  };

  const totalMinutes = lines.reduce((a, l) => a + (readHoursMinutes(l.hours, l.minutes) ?? 0), 0);
  const totalCents = lines.reduce((a, l) => a + (parseMoneyInput(l.amount) ?? 0), 0);
  const digits = (v: string) => v.replace(/\D/g, "");

  return (
    <Dialog
      title={t("sessionEdit.title")}
      onDismiss={busy ? null : onClose}
      testid="correction-dialog"
      width="max-w-2xl"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button variant="primary" onClick={() => void save()} disabled={busy} data-testid="correction-save">
            {busy && <Spinner />}
            {t("common.save")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        {lines.map((l, i) => {
          const p = pricingOf(l.typeId);
          const est = estimate(l);
          const typed = parseMoneyInput(l.amount);
          return (
            <div key={i} className="flex flex-col gap-2 rounded-md border border-slate-200 p-3" data-testid="correction-line">
              <div className="flex flex-wrap items-end gap-2">
                <label className="flex min-w-44 flex-1 flex-col gap-1 text-xs font-medium text-slate-600">
                  {t("sessionEdit.type")}
                  <select className={inputClass} value={l.typeId} onChange={(e) => update(i, { typeId: e.target.value }, true)} data-testid="correction-type">
                    {choices(i).map((id) => (
                      <option key={id} value={id}>
                        {typeName(id)}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="flex w-20 flex-col gap-1 text-xs font-medium text-slate-600">
                  {t("sessionEdit.hours")}
                  <input
                    className={inputClass}
                    inputMode="numeric"
                    value={l.hours}
                    onChange={(e) => update(i, { hours: digits(e.target.value) })}
                    onBlur={() => update(i, {}, true)}
                    data-testid="correction-hours"
                  />
                </label>
                <label className="flex w-24 flex-col gap-1 text-xs font-medium text-slate-600">
                  {t("sessionEdit.minutes")}
                  <input
                    className={inputClass}
                    inputMode="numeric"
                    value={l.minutes}
                    onChange={(e) => update(i, { minutes: digits(e.target.value) })}
                    onBlur={() => update(i, {}, true)}
                    data-testid="correction-minutes"
                  />
                </label>
                <label className="flex w-32 flex-col gap-1 text-xs font-medium text-slate-600">
                  {t("sessionEdit.amount", { currency })}
                  <input className={`${inputClass} text-right`} value={l.amount} onChange={(e) => update(i, { amount: e.target.value })} data-testid="correction-amount" />
                </label>
                {lines.length > 1 && (
                  <Button size="sm" variant="ghost" onClick={() => setLines(lines.filter((_, j) => j !== i))} title={t("sessionEdit.removeType")}>
                    <X aria-hidden className="size-3.5" />
                    {t("sessionEdit.removeType")}
                  </Button>
                )}
              </div>
              <p className="text-xs text-slate-600">
                {p.pricing === "flat"
                  ? t("sessionEdit.rateFlat", { rate: formatMoney(p.rate, currency) })
                  : t("sessionEdit.rateHourly", { rate: formatMoney(p.rate, currency) })}
                {typed !== est && (
                  <button type="button" className="ml-2 text-brand hover:underline" onClick={() => update(i, { amount: amountText(est) })}>
                    {t("sessionEdit.recalculate", { amount: formatMoney(est, currency) })}
                  </button>
                )}
              </p>
            </div>
          );
        })}
        <div className="flex items-center justify-between">
          <Button size="sm" onClick={addLine} disabled={lines.length >= MAX_CORRECTION_LINES || unused.length === 0} data-testid="correction-add">
            <Plus aria-hidden className="size-3.5" />
            {t("sessionEdit.addType")}
          </Button>
          {lines.length > 1 && (
            <span className="text-sm font-medium">
              {t("sessionEdit.total", { time: formatBilledMinutes(totalMinutes), amount: formatMoney(totalCents, currency) })}
            </span>
          )}
        </div>
        <label className="flex flex-col gap-1 text-[13px] font-medium text-slate-700">
          {t("sessionEdit.summary")}
          <textarea rows={3} className={inputClass} value={summary} onChange={(e) => setSummary(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-[13px] font-medium text-slate-700">
          {t("sessionEdit.reason")}
          <input className={inputClass} placeholder={t("sessionEdit.reasonHint")} value={reason} onChange={(e) => setReason(e.target.value)} data-testid="correction-reason" />
        </label>
        {failure && <Note tone="error" testid="correction-error">{failure}</Note>}
        <ChangeLog revisions={revisions} currency={currency} />
      </div>
    </Dialog>
  );
}
