// Work sessions, case statuses and the activity of an archive.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Pencil } from "lucide-react";
import { archives } from "../api/commands";
import type { LegalCase, Session } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { archiveChanged, keys } from "../lib/query";
import { formatBilledMinutes, formatDateTime, formatMoney, formatWorkedSeconds, lineTypeName } from "../lib/format";
import { Button, Note, Spinner } from "../components/ui";
import { CorrectionDialog } from "../sessions/CorrectionDialog";
import { caseLabel } from "./CaseBar";

/** Whether the billed time differs from the worked time by a minute or more. */
export function showsBilledTime(s: Pick<Session, "billed_minutes" | "duration_s">): boolean {
  if (s.billed_minutes == null || s.duration_s == null) return false;
  return Math.abs(s.billed_minutes * 60 - s.duration_s) >= 60;
}

/** The sum of closed sessions' amounts per currency, each in its own currency. */
export function totalsText(sessions: Session[]): string {
  const sums = new Map<string, number>();
  for (const s of sessions) {
    if (!s.closed_at || s.amount_cents == null) continue;
    const c = s.currency ?? "USD";
    sums.set(c, (sums.get(c) ?? 0) + s.amount_cents);
  }
  return [...sums].map(([c, cents]) => formatMoney(cents, c)).join(" + ");
}

export function HistoryTab({ archiveId, cases, filter }: { archiveId: string; cases: LegalCase[]; filter: string; currency: string }) {
  const { t, exists, lang } = useText();
  const [editing, setEditing] = useState<Session | null>(null);
  const history = useQuery({
    queryKey: keys.history(archiveId),
    queryFn: async () => {
      const [sessions, activity, statuses] = await Promise.all([
        archives.listSessions(archiveId),
        archives.archiveActivity(archiveId),
        archives.caseStatusHistory(archiveId),
      ]);
      return { sessions, activity, statuses };
    },
  });
  const data = history.data ?? null;
  const failure = history.error ? errorText(history.error) : null;

  if (failure) return <Note tone="error">{failure}</Note>;
  if (!data)
    return (
      <p className="flex items-center gap-2 text-slate-600">
        <Spinner /> {t("common.loading")}
      </p>
    );

  const caseName = (id: string | null | undefined) => {
    if (!id) return t("cases.general");
    const c = cases.find((x) => x.id === id);
    return c ? caseLabel(c) : t("history.deletedCase");
  };
  const chosen = cases.find((c) => c.id === filter) ?? null;
  const statusRows = chosen ? data.statuses.filter((s) => s.case_id === chosen.id) : data.statuses;
  const status = (s: string) => t("cases.status." + s);
  const total = totalsText(data.sessions);

  return (
    <div className="flex flex-col gap-6" data-testid="history-tab">
      <section className="rounded-lg border border-slate-200 bg-white">
        <h2 className="border-b border-slate-100 px-4 py-3 font-serif text-base font-semibold">{t("history.sessions")}</h2>
        {data.sessions.length === 0 ? (
          <p className="px-4 py-6 text-sm text-slate-600">{t("history.none")}</p>
        ) : (
          <ul className="divide-y divide-slate-100">
            {data.sessions.map((s) => {
              const open = !s.closed_at;
              const lines = s.lines ?? [];
              return (
                <li key={s.id} className="flex flex-wrap items-start gap-x-6 gap-y-1 px-4 py-3 text-sm" data-testid="history-session">
                  <div className="w-44 shrink-0">
                    <p className="font-medium text-ink">{formatDateTime(s.opened_at)}</p>
                    <p className="text-xs text-slate-600">
                      {open ? t("history.inProgress") : formatWorkedSeconds(s.duration_s ?? 0)}
                      {!open && showsBilledTime(s) && (
                        <span data-testid="billed-time"> · {t("history.billedTime", { time: formatBilledMinutes(s.billed_minutes ?? 0) })}</span>
                      )}
                    </p>
                  </div>
                  <div className="min-w-0 flex-1">
                    {lines.length > 1 ? (
                      <ul className="text-slate-700">
                        {lines.map((l, i) => (
                          <li key={i}>
                            {lineTypeName(l, lang)} · {formatBilledMinutes(l.billed_minutes ?? 0)} · {formatMoney(l.amount_cents ?? 0, s.currency ?? "USD")}
                          </li>
                        ))}
                      </ul>
                    ) : (
                      <p className="text-slate-700">{open ? "" : lineTypeName(s, lang)}</p>
                    )}
                    {s.close_reason === "recovered" && (
                      <span title={t("history.recoveredHint")} className="mt-0.5 inline-block rounded bg-amber-100 px-1.5 py-0.5 text-xs font-medium text-amber-800">
                        {t("history.recovered")}
                      </span>
                    )}
                    <p className="text-xs text-slate-600">{caseName(s.case_id)}</p>
                    {s.summary && <p className="mt-1 text-slate-600">{s.summary}</p>}
                  </div>
                  {!open && (
                    <div className="flex flex-col items-end gap-1">
                      <span className="font-semibold tabular-nums text-ink">{formatMoney(s.amount_cents ?? 0, s.currency ?? "USD")}</span>
                      {(s.edit_count ?? 0) > 0 && (
                        <button type="button" className="text-xs text-brand hover:underline" onClick={() => setEditing(s)}>
                          {t("history.edited", { count: s.edit_count })}
                        </button>
                      )}
                      <Button size="sm" variant="ghost" onClick={() => setEditing(s)} data-testid="session-edit">
                        <Pencil aria-hidden className="size-3.5" />
                        {t("sessionEdit.edit")}
                      </Button>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {total && (
          <p className="border-t border-slate-100 px-4 py-3 text-right text-sm font-semibold text-ink" data-testid="history-total">
            {t("history.total", { amount: total })}
          </p>
        )}
      </section>

      {(cases.length > 0 || data.statuses.length > 0) && (
        <section className="rounded-lg border border-slate-200 bg-white">
          <h2 className="border-b border-slate-100 px-4 py-3 font-serif text-base font-semibold">
            {chosen ? t("history.statusOf", { case: caseLabel(chosen) }) : t("history.statuses")}
          </h2>
          {statusRows.length === 0 ? (
            <p className="px-4 py-4 text-sm text-slate-600">{t("history.noStatuses")}</p>
          ) : (
            <table className="w-full text-sm">
              <thead className="text-left text-xs text-slate-600">
                <tr>
                  <th className="px-4 py-2 font-medium">{t("history.date")}</th>
                  {!chosen && <th className="px-4 py-2 font-medium">{t("history.case")}</th>}
                  <th className="px-4 py-2 font-medium">{t("history.previousStatus")}</th>
                  <th className="px-4 py-2 font-medium">{t("history.newStatus")}</th>
                </tr>
              </thead>
              <tbody className="divide-y divide-slate-100">
                {statusRows.map((r, i) => (
                  <tr key={i}>
                    <td className="px-4 py-2">{formatDateTime(r.at)}</td>
                    {!chosen && <td className="px-4 py-2">{caseName(r.case_id)}</td>}
                    <td className="px-4 py-2 text-slate-600">{r.from ? status(r.from) : t("history.caseCreated")}</td>
                    <td className="px-4 py-2 font-medium">{status(r.to)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      <section className="rounded-lg border border-slate-200 bg-white">
        <h2 className="border-b border-slate-100 px-4 py-3 font-serif text-base font-semibold">{t("history.activity")}</h2>
        <ul className="divide-y divide-slate-100 text-sm" data-testid="history-activity">
          {data.activity.map((e, i) => {
            let line = exists("event." + e.kind) ? t("event." + e.kind) : e.kind;
            if (e.kind === "case_created" || e.kind === "case_status_changed") line += " · " + caseName(e.ref_id);
            const p = e.payload as { from?: unknown; to?: unknown } | null | undefined;
            if (e.kind === "case_status_changed" && p && typeof p.from === "string" && typeof p.to === "string") {
              line += ": " + status(p.from) + " → " + status(p.to);
            }
            return (
              <li key={e.seq ?? i} className="flex gap-4 px-4 py-2">
                <span className="w-44 shrink-0 text-slate-600">{formatDateTime(e.at)}</span>
                <span className="text-slate-700">{line}</span>
              </li>
            );
          })}
        </ul>
      </section>

      {editing && (
        <CorrectionDialog
          session={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            archiveChanged(archiveId);
          }}
        />
      )}
    </div>
  );
}
