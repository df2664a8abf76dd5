// The last twelve months as bars in the chart's currency, with the same data as a table for
// screen readers. A month's bar selects that month as the report's period.
import { useState } from "react";
import { localeTag } from "../i18n";
import { useText } from "../i18n/react";
import { formatBilledMinutes } from "../lib/format";
import { barShare, chartCurrency, chartScale, compactAmount } from "./chart";
import { amountsText, type TotalsRow } from "./data";
import type { Month } from "./periods";

const BAR = "#256abf";
const SELECTED = "#104281";

function shortMonth(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(localeTag(lang), { month: "short" }).format(date).replace(/\.$/, "");
}

function longMonth(date: Date, lang: string): string {
  const text = new Intl.DateTimeFormat(localeTag(lang), { month: "long", year: "numeric" }).format(date);
  return text.charAt(0).toLocaleUpperCase(localeTag(lang)) + text.slice(1);
}

export function MonthChart({
  months,
  totals,
  selectedKey,
  onPick,
}: {
  months: Month[];
  totals: TotalsRow[];
  /** The month that is exactly the report's period, if any. */
  selectedKey: string | null;
  onPick: (month: Month) => void;
}) {
  const { t, lang } = useText();
  const [shown, setShown] = useState<string | null>(null);
  const none: Pick<TotalsRow, "amounts" | "billed_minutes" | "sessions"> = { amounts: {}, billed_minutes: 0, sessions: 0 };
  const entries = months.map((m, i) => ({ month: m, totals: totals[i] ?? none }));
  const { currency, several } = chartCurrency(entries.map((e) => e.totals.amounts));
  const largest = Math.max(0, ...entries.map((e) => e.totals.amounts[currency] ?? 0));
  const scale = chartScale(largest);
  const empty = entries.every((e) => e.totals.sessions === 0);

  return (
    <section className="rounded-lg border border-slate-200 bg-white" data-testid="report-chart" data-currency={currency}>
      <header className="flex flex-wrap items-baseline gap-x-2 border-b border-slate-100 px-4 py-3">
        <h2 className="font-serif text-base font-semibold text-ink">{t("reports.byMonth")}</h2>
        <span className="text-xs text-slate-600" data-testid="report-chart-note">
          {t("reports.last12")}
          {several && " · " + t("reports.inCurrency", { currency })}
        </span>
      </header>
      {empty ? (
        <p className="px-4 py-6 text-sm text-slate-600" data-testid="report-no-months">
          {t("reports.noMonths")}
        </p>
      ) : (
        <div className="flex gap-2 px-4 pb-3 pt-5">
          <div className="relative h-44 w-14 shrink-0 text-right text-[11px] tabular-nums text-slate-600" aria-hidden>
            {scale.ticks.map((tick) => (
              <span
                key={tick}
                className="absolute right-1 translate-y-1/2 whitespace-nowrap"
                style={{ bottom: `${(tick / scale.top) * 100}%` }}
                data-testid="report-tick"
              >
                {compactAmount(tick, currency, lang)}
              </span>
            ))}
          </div>
          <div className="relative min-w-0 flex-1">
            <div className="pointer-events-none absolute inset-x-0 top-0 h-44" aria-hidden>
              {scale.ticks.map((tick) => (
                <div key={tick} className="absolute inset-x-0 border-t border-slate-200" style={{ bottom: `${(tick / scale.top) * 100}%` }} />
              ))}
            </div>
            <ol className="relative flex h-44 items-end gap-1 sm:gap-2" data-testid="report-bars">
              {entries.map(({ month, totals: m }, i) => {
                const cents = m.amounts[currency] ?? 0;
                const selected = month.key === selectedKey;
                const open = shown === month.key;
                const tipId = `month-tip-${month.key}`;
                return (
                  <li key={month.key} className="relative flex h-full min-w-0 flex-1 flex-col justify-end">
                    {selected && (
                      <span className="mb-0.5 text-center text-[11px] font-semibold tabular-nums text-[#104281]" data-testid="report-bar-amount">
                        {compactAmount(cents / 100, currency, lang)}
                      </span>
                    )}
                    <button
                      type="button"
                      className="w-full rounded-t-sm outline-offset-2 focus-visible:outline-2 focus-visible:outline-brand"
                      style={{ height: `${barShare(cents, scale) * 100}%`, minHeight: "2px", background: selected ? SELECTED : BAR }}
                      aria-describedby={open ? tipId : undefined}
                      aria-label={longMonth(month.from, lang)}
                      aria-pressed={selected}
                      onMouseEnter={() => setShown(month.key)}
                      onMouseLeave={() => setShown((s) => (s === month.key ? null : s))}
                      onFocus={() => setShown(month.key)}
                      onBlur={() => setShown((s) => (s === month.key ? null : s))}
                      onClick={() => onPick(month)}
                      data-testid="report-bar"
                      data-month={month.key}
                      data-cents={cents}
                      data-selected={selected}
                    />
                    {open && (
                      <div
                        id={tipId}
                        role="tooltip"
                        className={`absolute top-0 z-20 w-52 rounded-md bg-ink px-3 py-2 text-xs text-white shadow-lg ${i < 6 ? "left-0" : "right-0"}`}
                        data-testid="report-bar-tip"
                      >
                        <p className="font-semibold">{longMonth(month.from, lang)}</p>
                        <p>{amountsText(m.amounts, lang)}</p>
                        <p>
                          {formatBilledMinutes(m.billed_minutes)} · {t("reports.sessionsCount", { count: m.sessions })}
                        </p>
                        {!selected && <p className="mt-1 text-slate-300">{t("reports.openMonth")}</p>}
                      </div>
                    )}
                  </li>
                );
              })}
            </ol>
            <ol className="mt-1 flex gap-1 text-center text-[11px] leading-tight text-slate-600 sm:gap-2" aria-hidden>
              {entries.map(({ month }, i) => (
                <li key={month.key} className="min-w-0 flex-1 truncate">
                  {shortMonth(month.from, lang)}
                  {(i === 0 || month.from.getMonth() === 0) && <span className="block">{month.from.getFullYear()}</span>}
                </li>
              ))}
            </ol>
          </div>
        </div>
      )}
      <table className="sr-only" data-testid="report-chart-table">
        <caption>
          {t("reports.byMonth")} · {t("reports.last12")}
        </caption>
        <thead>
          <tr>
            <th scope="col">{t("reports.month")}</th>
            <th scope="col">{t("reports.totalBilled")}</th>
            <th scope="col">{t("reports.timeBilled")}</th>
            <th scope="col">{t("reports.sessions")}</th>
          </tr>
        </thead>
        <tbody>
          {entries.map(({ month, totals: m }) => (
            <tr key={month.key}>
              <th scope="row">{longMonth(month.from, lang)}</th>
              <td>{amountsText(m.amounts, lang)}</td>
              <td>{formatBilledMinutes(m.billed_minutes)}</td>
              <td>{m.sessions}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
