// The billing report: the filter bar, the summary cards, the month chart, the table by client,
// the session detail with amount corrections, the change log and the export.
import { useMemo, useState } from "react";
import { useWindowedRows } from "../lib/virtual";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { archives, cases as casesApi, reports } from "../api/commands";
import type { ArchiveSummary } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatBilledMinutes, formatDateTime, formatMoney, formatWorkedSeconds, lineTypeName, nameByLanguage } from "../lib/format";
import { keys, queryClient } from "../lib/query";
import { caseLabel } from "../archive/CaseBar";
import { ClientPicker } from "../components/ClientPicker";
import { Button, Note, Spinner, inputClass } from "../components/ui";
import { AmountDialog } from "../sessions/AmountDialog";
import { revisionDifferences } from "../sessions/changeLog";
import { MonthChart } from "./MonthChart";
import { adjustedSums, amountsText, filterDescription, loadMonthTotals, loadReport, reportFilter, type ReportData, type ReportRow } from "./data";
import { PRESETS, dayText, initialCustom, lastTwelveMonths, monthChoice, periodOf, rfc3339, samePeriod, type CustomDates, type Preset } from "./periods";

type Notice = { tone: "success" | "error"; text: string };

function Card({ label, value, testid }: { label: string; value: string; testid: string }) {
  return (
    <div className="rounded-lg border border-slate-200 bg-white px-4 py-3" data-testid={testid}>
      <p className="text-xs font-medium text-slate-600">{label}</p>
      <p className="mt-1 break-words font-serif text-xl font-semibold tabular-nums text-ink" data-testid={`${testid}-value`}>
        {value}
      </p>
    </div>
  );
}

function Panel({ title, children, testid }: { title: React.ReactNode; children: React.ReactNode; testid?: string }) {
  return (
    <section className="rounded-lg border border-slate-200 bg-white" data-testid={testid}>
      <h2 className="border-b border-slate-100 px-4 py-3 font-serif text-base font-semibold text-ink">{title}</h2>
      {children}
    </section>
  );
}

function DetailRow({ row, index, measure, onEdit }: { row: ReportRow; index: number; measure: (el: HTMLElement | null) => void; onEdit: () => void }) {
  const { t, lang } = useText();
  const several = row.lines.length > 1;
  const typeName = lang === "en" ? row.revision_type_name_en : row.revision_type_name_es;
  const cell = "px-3 py-2 align-top";
  return (
    <tr ref={measure} data-index={index} aria-rowindex={index + 2} data-testid="report-row" data-session={row.session_id}>
      <td className={cell}>
        <p className="whitespace-nowrap" data-testid="report-row-date">{formatDateTime(row.opened_at)}</p>
        <p className="font-medium text-ink" data-testid="report-row-client">{row.archive_name}</p>
      </td>
      <td className={cell}>
        <p className="text-slate-600">{row.case_number != null ? caseLabel({ number: row.case_number, title: row.case_title ?? "" }) : t("cases.general")}</p>
        {several ? (
          <ul data-testid="report-row-types">
            {row.lines.map((l, i) => (
              <li key={i}>
                {lineTypeName(l, lang)} · {formatBilledMinutes(l.billed_minutes ?? 0)}
              </li>
            ))}
          </ul>
        ) : (
          <p data-testid="report-row-types">{typeName || "—"}</p>
        )}
        {row.recovered && (
          <span className="mt-0.5 inline-block rounded bg-amber-100 px-1.5 py-0.5 text-xs font-medium text-amber-800">{t("history.recovered")}</span>
        )}
      </td>
      <td className={cell}>
        <p className="whitespace-nowrap tabular-nums" data-testid="report-row-worked">{formatWorkedSeconds(row.duration_s)}</p>
        <ul className="text-xs text-slate-600">
          {row.lines.map((l, i) => (
            <li key={i} className="whitespace-nowrap">
              {l.pricing === "flat" ? t("rates.flat") : formatMoney(l.rate_cents ?? 0, row.currency) + "/h"}
            </li>
          ))}
        </ul>
      </td>
      <td className={`${cell} text-slate-600`}>{row.summary}</td>
      <td className={`${cell} text-right`}>
        <p className="whitespace-nowrap font-semibold tabular-nums text-ink" data-testid="report-row-amount">
          {formatMoney(row.amount_cents, row.currency)}
        </p>
        {row.amount_cents !== row.rate_amount_cents && (
          <p className="whitespace-nowrap text-xs text-slate-600" data-testid="report-row-by-rates">
            {t("reports.byRates", { amount: formatMoney(row.rate_amount_cents, row.currency) })}
          </p>
        )}
        <button type="button" className="mt-0.5 text-xs text-brand hover:underline" onClick={onEdit} data-testid="report-row-edit">
          {row.edit_count > 0 ? t("history.edited", { count: row.edit_count }) : t("reports.editAmount")}
        </button>
      </td>
    </tr>
  );
}

// Only the rows in and near the view are in the page; the others are the space they take.
function DetailRows({ rows, onEdit }: { rows: ReportRow[]; onEdit: (row: ReportRow) => void }) {
  const { listRef, virtualizer, items, before, after } = useWindowedRows<HTMLTableSectionElement>({
    count: rows.length,
    estimate: 76,
    getKey: (i) => rows[i]!.session_id,
  });
  return (
    <tbody ref={listRef} className="divide-y divide-slate-100" data-testid="report-rows">
      {before > 0 && <tr aria-hidden style={{ height: before }} />}
      {items.map((item) => {
        const row = rows[item.index]!;
        return <DetailRow key={item.key} row={row} index={item.index} measure={virtualizer.measureElement} onEdit={() => onEdit(row)} />;
      })}
      {after > 0 && <tr aria-hidden style={{ height: after }} />}
    </tbody>
  );
}

function ChangeRows({ changes }: { changes: ReportData["changes"] }) {
  const { lang } = useText();
  const { listRef, virtualizer, items, before, after } = useWindowedRows<HTMLTableSectionElement>({
    count: changes.length,
    estimate: 40,
    getKey: (i) => changes[i]!.revision.id,
  });
  return (
    <tbody ref={listRef} className="divide-y divide-slate-100">
      {before > 0 && <tr aria-hidden style={{ height: before }} />}
      {items.map((item) => {
        const c = changes[item.index]!;
        return (
          <tr key={item.key} ref={virtualizer.measureElement} data-index={item.index} aria-rowindex={item.index + 2} data-testid="report-change">
            <td className="whitespace-nowrap px-3 py-2 align-top">{formatDateTime(c.revision.edited_at)}</td>
            <td className="px-3 py-2 align-top">{c.archive_name}</td>
            <td className="whitespace-nowrap px-3 py-2 align-top">{formatDateTime(c.opened_at)}</td>
            <td className="px-3 py-2 align-top">
              <ul>
                {revisionDifferences(c.revision.before, c.revision.after, c.currency, lang).map((d, i) => (
                  <li key={i}>{d}</li>
                ))}
              </ul>
            </td>
            <td className="px-3 py-2 align-top text-slate-600">{c.revision.reason}</td>
          </tr>
        );
      })}
      {after > 0 && <tr aria-hidden style={{ height: after }} />}
    </tbody>
  );
}

function Changes({ report }: { report: ReportData }) {
  const { t, lang } = useText();
  const adjusted = adjustedSums(report.rows, lang);
  const head = "px-3 py-2 text-left text-xs font-medium text-slate-600";
  return (
    <Panel title={t("reports.changes", { count: report.changes.length })} testid="report-changes">
      {adjusted.count > 0 && (
        <p className="border-b border-slate-100 px-4 py-2 text-sm text-slate-700" data-testid="report-adjusted">
          {t("reports.adjustedSummary", { count: adjusted.count })} <span className="font-semibold tabular-nums">{adjusted.text}</span>
        </p>
      )}
      {report.changes.length === 0 ? (
        <p className="px-4 py-4 text-sm text-slate-600">{t("reports.noChanges")}</p>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-sm" aria-rowcount={report.changes.length + 1}>
            <thead>
              <tr aria-rowindex={1}>
                <th className={head}>{t("reports.changedOn")}</th>
                <th className={head}>{t("reports.client")}</th>
                <th className={head}>{t("reports.session")}</th>
                <th className={head}>{t("reports.whatChanged")}</th>
                <th className={head}>{t("reports.reason")}</th>
              </tr>
            </thead>
            <ChangeRows changes={report.changes} />
          </table>
        </div>
      )}
    </Panel>
  );
}

export function ReportsView() {
  const { t, lang } = useText();
  const [now] = useState(() => new Date());
  const [preset, setPreset] = useState<Preset>("this_month");
  const [custom, setCustom] = useState<CustomDates>(() => initialCustom(now));
  const [client, setClient] = useState<ArchiveSummary | null>(null);
  const [caseId, setCaseId] = useState<string | null>(null);
  const [typeIds, setTypeIds] = useState<string[]>([]);
  const [editing, setEditing] = useState<ReportRow | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [exporting, setExporting] = useState(false);

  const period = periodOf(preset, now, custom);
  const types = useQuery({ queryKey: keys.revisionTypes, queryFn: () => archives.listRevisionTypes(true) });
  const clientCases = useQuery({
    queryKey: keys.cases(client?.id ?? ""),
    queryFn: () => casesApi.listCases(client!.id),
    enabled: !!client,
  });

  const filter = period ? reportFilter(period, client?.id ?? null, caseId, typeIds) : null;
  const report = useQuery({
    queryKey: keys.report(filter),
    queryFn: () => loadReport(filter!),
    enabled: !!filter,
    placeholderData: keepPreviousData,
  });

  const months = useMemo(() => lastTwelveMonths(now), [now]);
  const ranges = useMemo(() => months.map((m) => [rfc3339(m.from), rfc3339(m.to)] as [string, string]), [months]);
  // Asked when the client, case or types change, not the period.
  const monthFilter = reportFilter({ from: months[0]!.from, to: months[11]!.to }, client?.id ?? null, caseId, typeIds);
  const monthTotals = useQuery({
    queryKey: keys.reportTotals(monthFilter, ranges),
    queryFn: () => loadMonthTotals(monthFilter, ranges),
    placeholderData: keepPreviousData,
  });

  const typeList = types.data ?? [];
  const chosenCase = caseId && caseId !== "general" ? (clientCases.data ?? []).find((c) => c.id === caseId) : null;
  const description = period
    ? filterDescription(
        {
          client: client?.display_name ?? t("reports.allClients"),
          caseLabel: caseId === "general" ? t("cases.general") : chosenCase ? caseLabel(chosenCase) : null,
          types: typeList.filter((ty) => typeIds.includes(ty.id)).map((ty) => nameByLanguage(ty, lang)),
          period,
        },
        lang,
      )
    : "";
  const selectedMonth = months.find((m) => samePeriod(m, period))?.key ?? null;

  const pickClient = (next: ArchiveSummary | null) => {
    setClient(next);
    setCaseId(null);
  };
  const pickArchive = async (id: string) => {
    try {
      const list = await queryClient.fetchQuery({ queryKey: keys.archiveList(null, null), queryFn: () => archives.listArchives(null, null) });
      const found = list.find((a) => a.id === id);
      if (found) pickClient(found);
    } catch (err) {
      setNotice({ tone: "error", text: errorText(err) });
    }
  };
  const toggleType = (id: string, on: boolean) => setTypeIds((ids) => (on ? [...ids, id] : ids.filter((x) => x !== id)));

  const reload = () => {
    void queryClient.invalidateQueries({ queryKey: ["report"] });
    void queryClient.invalidateQueries({ queryKey: ["report-totals"] });
  };

  const exportAs = async (csv: boolean) => {
    if (!filter || !period) return;
    setExporting(true);
    setNotice(null);
    try {
      const path = await reports.exportReport({
        filter: { ...filter },
        csv,
        lang,
        title: t("reports.title"),
        subtitle: description,
        file_name: `${t("reports.fileName")}-${dayText(period.from)}.${csv ? "csv" : "pdf"}`,
      });
      if (path) setNotice({ tone: "success", text: t("documents.exported", { path }) });
    } catch (err) {
      setNotice({ tone: "error", text: errorText(err) });
    } finally {
      setExporting(false);
    }
  };

  // A bad range asks nothing and shows no report.
  const data = period ? report.data ?? null : null;
  const canExport = !!data && !!filter && !report.error && !exporting;
  const label = "text-[13px] font-medium text-slate-700";

  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-4 px-6 py-6" data-testid="view-reports">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 className="font-serif text-2xl font-semibold text-ink">{t("reports.title")}</h1>
        <div className="flex gap-2">
          <Button size="sm" disabled={!canExport} onClick={() => void exportAs(false)} data-testid="report-export-pdf">
            {exporting && <Spinner />}
            {"⤓ PDF"}
          </Button>
          <Button size="sm" disabled={!canExport} onClick={() => void exportAs(true)} data-testid="report-export-csv">
            {"⤓ CSV (Excel)"}
          </Button>
        </div>
      </div>

      <section className="flex flex-col gap-3 rounded-lg border border-slate-200 bg-white px-4 py-3" data-testid="report-filters">
        <div className="flex flex-wrap items-end gap-x-4 gap-y-3">
          <div className="flex flex-wrap rounded-md border border-slate-300 bg-white p-0.5 shadow-xs">
            {PRESETS.map((p) => (
              <button
                key={p}
                type="button"
                aria-pressed={preset === p}
                onClick={() => setPreset(p)}
                data-testid={`report-preset-${p}`}
                className={"rounded px-2.5 py-1.5 text-[13px] font-medium " + (preset === p ? "bg-brand text-white" : "text-slate-600 hover:bg-slate-100")}
              >
                {t("reports.presets." + p)}
              </button>
            ))}
          </div>
          {preset === "custom" && (
            <div className="flex flex-wrap gap-3">
              <label className={`flex flex-col gap-1 ${label}`}>
                {t("reports.from")}
                <input type="date" className={`${inputClass} w-40`} value={custom.start} onChange={(e) => setCustom({ ...custom, start: e.target.value })} data-testid="report-from" />
              </label>
              <label className={`flex flex-col gap-1 ${label}`}>
                {t("reports.to")}
                <input type="date" className={`${inputClass} w-40`} value={custom.end} onChange={(e) => setCustom({ ...custom, end: e.target.value })} data-testid="report-to" />
              </label>
            </div>
          )}
        </div>
        <div className="flex flex-wrap items-end gap-x-4 gap-y-3">
          <div className={`flex w-72 max-w-full flex-col gap-1 ${label}`}>
            <span>{t("reports.client")}</span>
            <ClientPicker value={client} onChange={pickClient} allLabel={t("reports.allClients")} />
          </div>
          {client && (
            <label className={`flex w-64 max-w-full flex-col gap-1 ${label}`}>
              {t("history.case")}
              <select
                className={inputClass}
                value={caseId ?? ""}
                onChange={(e) => setCaseId(e.target.value === "" ? null : e.target.value)}
                data-testid="report-case"
              >
                <option value="">{t("reports.allCases")}</option>
                <option value="general">{t("cases.general")}</option>
                {(clientCases.data ?? []).map((c) => (
                  <option key={c.id} value={c.id}>
                    {caseLabel(c)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
        <fieldset className="flex flex-wrap gap-x-4 gap-y-1.5" data-testid="report-types">
          <legend className="sr-only">{t("reports.allTypes")}</legend>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" className="size-4 accent-brand" checked={typeIds.length === 0} onChange={(e) => e.target.checked && setTypeIds([])} data-testid="report-type-all" />
            {t("reports.allTypes")}
          </label>
          {typeList.map((ty) => (
            <label key={ty.id} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                className="size-4 accent-brand"
                checked={typeIds.includes(ty.id)}
                onChange={(e) => toggleType(ty.id, e.target.checked)}
                data-testid="report-type"
                data-id={ty.id}
              />
              {nameByLanguage(ty, lang)}
              {ty.active === false && ` (${t("reports.inactiveType")})`}
            </label>
          ))}
        </fieldset>
        {period ? (
          <p className="text-sm text-slate-600" data-testid="report-description">
            {description}
          </p>
        ) : (
          <Note tone="error" testid="report-bad-range">
            {t("reports.badRange")}
          </Note>
        )}
      </section>

      {notice && (
        <Note tone={notice.tone} testid="report-notice" onClose={() => setNotice(null)}>
          {notice.text}
        </Note>
      )}
      {report.error && period && (
        <Note tone="error" testid="report-error">
          {errorText(report.error)}
        </Note>
      )}
      {types.error && <Note tone="error">{errorText(types.error)}</Note>}

      {data && (
        <div className="grid grid-cols-2 gap-3 lg:grid-cols-4" data-testid="report-cards">
          <Card label={t("reports.totalBilled")} value={amountsText(data.total.amounts, lang)} testid="report-card-billed" />
          <Card label={t("reports.timeWorked")} value={formatWorkedSeconds(data.total.duration_s)} testid="report-card-worked" />
          <Card label={t("reports.timeBilled")} value={formatWorkedSeconds(data.total.billed_minutes * 60)} testid="report-card-time-billed" />
          <Card label={t("reports.sessions")} value={String(data.total.sessions)} testid="report-card-sessions" />
        </div>
      )}

      {monthTotals.error ? (
        <Note tone="error" testid="report-chart-error">
          {errorText(monthTotals.error)}
        </Note>
      ) : (
        monthTotals.data && (
          <MonthChart
            months={months}
            totals={monthTotals.data}
            selectedKey={selectedMonth}
            onPick={(m) => {
              const choice = monthChoice(m, now);
              setPreset(choice.preset);
              if (choice.custom) setCustom(choice.custom);
            }}
          />
        )
      )}

      {data &&
        (data.rows.length === 0 ? (
          <p className="rounded-lg border border-dashed border-slate-300 bg-white/60 px-4 py-8 text-center text-sm text-slate-600" data-testid="report-empty">
            {t("reports.empty")}
          </p>
        ) : (
          <>
            {!client && data.by_archive.length > 1 && (
              <Panel title={t("reports.byClient")} testid="report-by-client">
                <ul className="divide-y divide-slate-100 text-sm">
                  {data.by_archive.map((a) => (
                    <li key={a.key} className="flex flex-wrap items-baseline gap-x-4 gap-y-1 px-4 py-2" data-testid="report-client-row">
                      <button type="button" className="min-w-0 flex-1 truncate text-left font-medium text-brand hover:underline" onClick={() => void pickArchive(a.key ?? "")} data-testid="report-client-pick">
                        {a.label_es}
                      </button>
                      <span className="text-slate-600">{t("reports.sessionsCount", { count: a.sessions })}</span>
                      <span className="tabular-nums text-slate-600">{formatWorkedSeconds(a.duration_s ?? 0)}</span>
                      <span className="font-semibold tabular-nums">{amountsText(a.amounts, lang)}</span>
                    </li>
                  ))}
                </ul>
              </Panel>
            )}
            <Panel title={t("reports.detail")} testid="report-detail">
              <div className="overflow-x-auto">
                <table className="w-full text-sm" aria-rowcount={data.rows.length + 1}>
                  <thead>
                    <tr className="text-left text-xs text-slate-600" aria-rowindex={1}>
                      <th className="px-3 py-2 font-medium">
                        {t("history.date")} · {t("reports.client")}
                      </th>
                      <th className="px-3 py-2 font-medium">
                        {t("history.case")} · {t("history.type")}
                      </th>
                      <th className="px-3 py-2 font-medium">
                        {t("reports.timeWorked")} · {t("reports.rate")}
                      </th>
                      <th className="px-3 py-2 font-medium">{t("history.summary")}</th>
                      <th className="px-3 py-2 text-right font-medium">{t("history.amount")}</th>
                    </tr>
                  </thead>
                  <DetailRows rows={data.rows} onEdit={setEditing} />
                </table>
              </div>
            </Panel>
            <Changes report={data} />
          </>
        ))}

      {report.isFetching && !data && (
        <div className="flex items-center gap-2 text-sm text-slate-600">
          <Spinner />
          {t("common.loading")}
        </div>
      )}

      {editing && (
        <AmountDialog
          archiveId={editing.archive_id}
          sessionId={editing.session_id}
          clientName={editing.archive_name}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            reload();
            setNotice({ tone: "success", text: t("reports.amountSaved") });
          }}
        />
      )}
    </div>
  );
}
