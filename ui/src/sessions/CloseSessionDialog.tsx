// Closing a work session: which types of work were done, and for how long.
import { useState } from "react";
import { Minus, Plus } from "lucide-react";
import { archives, cases as casesApi, type CloseLine } from "../api/commands";
import type { ClosePreview, CurrentSession, LegalCase, Session } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { archiveChanged, keys } from "../lib/query";
import { useQuery } from "@tanstack/react-query";
import { formatBilledMinutes, formatDateTime, formatMoney, formatWorkedSeconds, nameByLanguage } from "../lib/format";
import { lineEstimate, readCloseMinutes, splitMinutes, stepMinutes } from "../lib/billing";
import { Button, Dialog, Note, Spinner, inputClass } from "../components/ui";
import { caseLabel } from "../archive/CaseBar";

const DEFAULT_INCREMENT = 6;
type Option = ClosePreview["options"][number];
interface Line {
  id: string;
  entry: string;
}

export function CloseSessionDialog({
  session,
  orphan,
  defaultCase,
  onClosed,
  onKeepWorking,
}: {
  session: CurrentSession;
  orphan: boolean;
  defaultCase: string | null;
  onClosed: (closed: Session) => void;
  /** Offered only when the caller allows cancelling. */
  onKeepWorking?: () => void;
}) {
  const { t, lang } = useText();
  const [closeFailure, setFailure] = useState<string | null>(null);
  const [caseId, setCaseId] = useState<string | null>(orphan ? null : defaultCase);
  const [summary, setSummary] = useState("");
  const [lines, setLines] = useState<Line[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const sessionId = session.session.id;

  const archiveId = session.session.archive_id;
  // The preview is of this moment: never kept for a later opening.
  const previewQuery = useQuery({ queryKey: ["close_preview", sessionId], queryFn: () => archives.closePreview(sessionId), gcTime: 0 });
  const casesQuery = useQuery({ queryKey: keys.cases(archiveId), queryFn: () => casesApi.listCases(archiveId) });
  const preview: ClosePreview | null = previewQuery.data ?? null;
  const caseList: LegalCase[] = casesQuery.data ?? [];
  const failure = closeFailure ?? (previewQuery.error ? errorText(previewQuery.error) : null);

  const options = preview?.options ?? [];
  const optionOf = (id: string) => options.find((o) => o.revision_type.id === id);
  const increment = preview?.increment_minutes ?? DEFAULT_INCREMENT;

  /** Every change of the selection sets the minutes of all selected lines anew. */
  const reassign = (ids: string[]): Line[] => {
    if (ids.length === 1) {
      const o = optionOf(ids[0]!);
      return [{ id: ids[0]!, entry: String(o?.charge.billed_minutes ?? preview?.billed_minutes ?? 0) }];
    }
    const split = splitMinutes(preview?.billed_minutes ?? 0, increment, ids.length);
    return ids.map((id, i) => ({ id, entry: String(split[i] ?? 0) }));
  };

  const toggle = (id: string) => {
    const ids = lines.map((l) => l.id);
    setLines(reassign(ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
  };

  const setEntry = (id: string, entry: string) => setLines(lines.map((l) => (l.id === id ? { ...l, entry } : l)));

  const close = async (closeLines: CloseLine[], marker: string) => {
    setBusy(marker);
    setFailure(null);
    try {
      const answer = await archives.closeSession(sessionId, closeLines, summary === "" ? null : summary, caseId);
      archiveChanged(archiveId);
      onClosed(answer);
    } catch (err) {
      setFailure(errorText(err));
      setBusy(null);
    }
  };

  const estimateOf = (o: Option | undefined, minutes: number | null) =>
    o && minutes !== null ? lineEstimate(o.revision_type.pricing, o.revision_type.rate_cents, minutes) : null;

  const valid = lines.length > 0 && lines.every((l) => readCloseMinutes(l.entry) !== null);
  const sum = lines.reduce((acc, l) => acc + (readCloseMinutes(l.entry) ?? 0), 0);
  const estimateSum = lines.reduce((acc, l) => acc + (estimateOf(optionOf(l.id), readCloseMinutes(l.entry)) ?? 0), 0);
  const currency = preview?.currency ?? "USD";
  const allZero = options.length > 0 && options.every((o) => o.revision_type.rate_cents === 0);
  const disabled = busy !== null;

  return (
    <Dialog
      testid="close-dialog"
      width="max-w-2xl"
      onDismiss={onKeepWorking && !disabled ? onKeepWorking : null}
      title={orphan ? t("close.orphanTitle") : t("close.title")}
      footer={
        <>
          {onKeepWorking && (
            <Button onClick={onKeepWorking} disabled={disabled} className="mr-auto" data-testid="close-keep-working">
              {t("close.keepWorking")}
            </Button>
          )}
          {lines.length > 0 && (
            <>
              <Button variant="ghost" onClick={() => setLines([])} disabled={disabled} data-testid="close-clear">
                {t("close.clearSelection")}
              </Button>
              <Button
                variant="primary"
                disabled={!valid || disabled}
                data-testid="close-selected"
                onClick={() =>
                  void close(
                    lines.map((l) => ({ revision_type_id: l.id, billed_minutes: readCloseMinutes(l.entry) ?? 0 })),
                    "selected",
                  )
                }
              >
                {busy === "selected" && <Spinner />}
                {t("close.closeSelected", { count: lines.length, amount: formatMoney(estimateSum, currency) })}
              </Button>
            </>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-4">
        {orphan && (
          <>
            <Note tone="warning" testid="close-orphan-body">
              {t("close.orphanBody", {
                name: session.archive_name,
                date: session.session.last_heartbeat_at ? formatDateTime(session.session.last_heartbeat_at) : "—",
              })}
            </Note>
            <h3 className="font-serif text-base font-semibold text-ink">{t("close.title")}</h3>
          </>
        )}
        {!orphan && <p className="-mt-2 text-sm text-slate-600">{t("close.subtitle")}</p>}
        <p className="text-sm font-medium text-slate-700" data-testid="close-duration">
          {session.archive_name} · {t("close.duration", { time: formatWorkedSeconds(preview?.duration_s ?? 0) })}
        </p>

        {caseList.length > 0 && (
          <label className="flex flex-col gap-1 text-[13px] font-medium text-slate-700">
            {t("close.case")}
            <select
              className={inputClass}
              value={caseId ?? ""}
              disabled={disabled}
              onChange={(e) => setCaseId(e.target.value === "" ? null : e.target.value)}
              data-testid="close-case"
            >
              <option value="">{t("cases.general")}</option>
              {caseList.map((c) => (
                <option key={c.id} value={c.id}>
                  {caseLabel(c)}
                </option>
              ))}
            </select>
          </label>
        )}

        <label className="flex flex-col gap-1 text-[13px] font-medium text-slate-700">
          {t("close.summary")}
          <textarea
            rows={2}
            className={inputClass}
            value={summary}
            disabled={disabled}
            onChange={(e) => setSummary(e.target.value)}
            data-testid="close-summary"
          />
        </label>

        {allZero && <Note tone="info">{t("close.noRates")}</Note>}
        {failure && <Note tone="error" testid="close-error">{failure}</Note>}
        <p className="text-xs text-slate-600">{lines.length === 0 ? t("close.multiHint") : t("close.selectingHint")}</p>

        {!preview && !failure && <Spinner />}
        <ul className="grid grid-cols-1 gap-2 sm:grid-cols-2" data-testid="close-options">
          {options.map((o) => {
            const id = o.revision_type.id;
            const line = lines.find((l) => l.id === id);
            const minutes = line ? readCloseMinutes(line.entry) : o.charge.billed_minutes;
            const amount = line ? estimateOf(o, minutes) : o.charge.amount_cents;
            return (
              <li
                key={id}
                data-testid="close-option"
                data-type={id}
                className={
                  "flex items-stretch gap-1 rounded-lg border transition " +
                  (line ? "border-brand bg-brand-soft/60 ring-1 ring-brand/30" : "border-slate-200 bg-white hover:border-brand/60")
                }
              >
                <input
                  type="checkbox"
                  className="my-3 ml-3 size-4 shrink-0 accent-brand"
                  aria-label={`${t("close.selectType")}: ${nameByLanguage(o.revision_type, lang)}`}
                  title={t("close.addType")}
                  checked={!!line}
                  disabled={disabled}
                  onChange={() => toggle(id)}
                  data-testid="close-option-check"
                />
                {/* With nothing selected the card closes the session with this type at once. */}
                <button
                  type="button"
                  disabled={disabled}
                  aria-disabled={lines.length > 0 || undefined}
                  onClick={() => {
                    if (disabled || lines.length > 0) return;
                    void close([{ revision_type_id: id }], id);
                  }}
                  className="flex min-w-0 flex-1 items-start gap-3 rounded-r-lg p-3 text-left focus-visible:outline-2 focus-visible:outline-brand enabled:cursor-pointer"
                  data-testid="close-option-pick"
                >
                  <span className="min-w-0 flex-1">
                    <span className="block font-medium text-ink">{nameByLanguage(o.revision_type, lang)}</span>
                    <span className="block text-xs text-slate-600">
                      {o.revision_type.pricing === "flat"
                        ? t("close.flat")
                        : t("close.billed", { time: minutes === null ? "—" : formatBilledMinutes(minutes) })}
                    </span>
                  </span>
                  <span className="font-semibold tabular-nums text-ink">
                    {busy === id ? t("close.closing") : amount === null ? "—" : formatMoney(amount, currency)}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>

        {lines.length > 0 && (
          <div className="flex flex-col gap-2 rounded-lg border border-slate-200 bg-slate-50 p-3" data-testid="close-lines">
            <p className="text-xs text-slate-600">{t("close.splitHint", { minutes: preview?.billed_minutes ?? 0 })}</p>
            {lines.map((l) => {
              const o = optionOf(l.id);
              const name = o ? nameByLanguage(o.revision_type, lang) : l.id;
              const estimate = estimateOf(o, readCloseMinutes(l.entry));
              return (
                <div key={l.id} className="flex items-center gap-2" data-testid="close-line" data-type={l.id}>
                  <span className="min-w-24 flex-1 truncate text-sm font-medium" title={name}>{name}</span>
                  <Button size="sm" title={t("close.less")} disabled={disabled} onClick={() => setEntry(l.id, String(stepMinutes(l.entry, increment, -1)))} data-testid="close-line-less">
                    <Minus aria-hidden className="size-3.5" />
                  </Button>
                  <input
                    inputMode="numeric"
                    className={`${inputClass.replace("w-full", "")} w-20 text-right tabular-nums`}
                    aria-label={t("close.minutesFor", { name })}
                    value={l.entry}
                    disabled={disabled}
                    onChange={(e) => setEntry(l.id, e.target.value.replace(/\D/g, ""))}
                    data-testid="close-line-minutes"
                  />
                  <span className="text-xs text-slate-600">min</span>
                  <Button size="sm" title={t("close.more")} disabled={disabled} onClick={() => setEntry(l.id, String(stepMinutes(l.entry, increment, 1)))} data-testid="close-line-more">
                    <Plus aria-hidden className="size-3.5" />
                  </Button>
                  <span className="w-24 text-right text-sm tabular-nums" data-testid="close-line-amount">
                    {estimate === null ? "—" : formatMoney(estimate, currency)}
                  </span>
                </div>
              );
            })}
            {valid && preview && sum !== preview.billed_minutes && (
              <p className="text-xs font-medium text-amber-800" data-testid="close-mismatch">
                {t("close.splitMismatch", { sum, billable: preview.billed_minutes })}
              </p>
            )}
          </div>
        )}
      </div>
    </Dialog>
  );
}
