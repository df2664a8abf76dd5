// The report's answers as the page reads them, the filter it sends, and the texts built from them.
import { reports } from "../api/commands";
import type { ReportData, ReportRow, TotalsRow } from "../api/schemas";
import { formatMoney, formatShortDate } from "../lib/format";
import { rfc3339, type Period } from "./periods";

export type { ReportData, ReportRow, TotalsRow } from "../api/schemas";

export interface ReportFilter {
  from: string;
  to: string;
  archive_id: string | null;
  case_id: string | null;
  revision_type_ids: string[];
}

export function reportFilter(period: Period, archiveId: string | null, caseId: string | null, typeIds: string[]): ReportFilter {
  return { from: rfc3339(period.from), to: rfc3339(period.to), archive_id: archiveId, case_id: caseId, revision_type_ids: typeIds };
}

export function loadReport(filter: ReportFilter): Promise<ReportData> {
  return reports.report({ ...filter });
}

export function loadMonthTotals(filter: ReportFilter, ranges: [string, string][]): Promise<TotalsRow[]> {
  return reports.reportTotals({ ...filter }, ranges);
}

/** Amounts in their currencies joined by " + "; 0 in USD when there are none. */
export function amountsText(amounts: Record<string, number>, lang: string): string {
  const codes = Object.keys(amounts).sort();
  if (codes.length === 0) return formatMoney(0, "USD", lang);
  return codes.map((c) => formatMoney(amounts[c] ?? 0, c, lang)).join(" + ");
}

const MINUS = "\u2212";

/**
 * The rows charged differently from their rates, and per currency the sum of what was charged
 * minus what the rates give: "+" before a positive sum, the minus sign before a negative one.
 */
export function adjustedSums(rows: ReportRow[], lang: string): { count: number; text: string } {
  const differing = rows.filter((r) => r.amount_cents !== r.rate_amount_cents);
  const sums = new Map<string, number>();
  for (const r of differing) sums.set(r.currency, (sums.get(r.currency) ?? 0) + r.amount_cents - r.rate_amount_cents);
  const text = [...sums.keys()]
    .sort()
    .map((code) => {
      const sum = sums.get(code) ?? 0;
      const sign = sum > 0 ? "+" : sum < 0 ? MINUS : "";
      return sign + formatMoney(Math.abs(sum), code, lang);
    })
    .join(" + ");
  return { count: differing.length, text };
}

/** The filter in words: client, case, types and period, the parts present joined by " · ". */
export function filterDescription(
  parts: { client: string; caseLabel: string | null; types: string[]; period: Period },
  lang: string,
): string {
  const out = [parts.client];
  if (parts.caseLabel) out.push(parts.caseLabel);
  if (parts.types.length > 0) out.push(parts.types.join(", "));
  const last = new Date(parts.period.to.getTime() - 1);
  out.push(`${formatShortDate(parts.period.from, lang)} – ${formatShortDate(last, lang)}`);
  return out.join(" · ");
}
