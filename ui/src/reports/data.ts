// The report's answers as the page reads them, the filter it sends, and the texts built from them.
import { z } from "zod";
import { reports } from "../api/commands";
import { AnswerShapeError } from "../api/invoke";
import { SessionLine, SessionRevision } from "../api/schemas";
import { shapeCheck } from "../api/shapeCheck";
import { formatMoney, formatShortDate } from "../lib/format";
import { rfc3339, type Period } from "./periods";

const int = z.number();
const optText = z.string().nullable().optional();
const Amounts = z.record(z.string(), int);

const Totals = z.looseObject({
  key: z.string().optional(),
  label_es: z.string().optional(),
  label_en: z.string().optional(),
  sessions: int,
  duration_s: int.optional(),
  billed_minutes: int.optional(),
  amounts: Amounts,
});

export const ReportRow = z.looseObject({
  session_id: z.string(),
  archive_id: z.string(),
  archive_name: z.string(),
  opened_at: z.string(),
  case_number: int.nullable().optional(),
  case_title: optText,
  revision_type_name_es: optText,
  revision_type_name_en: optText,
  lines: z.array(SessionLine),
  recovered: z.boolean(),
  duration_s: int,
  currency: z.string(),
  summary: optText,
  amount_cents: int,
  rate_amount_cents: int,
  edit_count: int,
});
export type ReportRow = z.infer<typeof ReportRow>;

export const Report = z.looseObject({
  total: Totals.extend({ duration_s: int, billed_minutes: int }),
  by_archive: z.array(Totals),
  rows: z.array(ReportRow),
  changes: z.array(
    z.looseObject({ revision: SessionRevision, archive_name: z.string(), opened_at: z.string(), currency: z.string() }),
  ),
});
export type Report = z.infer<typeof Report>;

export const MonthTotals = z.array(z.looseObject({ amounts: Amounts, billed_minutes: int, sessions: int }));
export type MonthTotals = z.infer<typeof MonthTotals>;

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

// The plain checker first (a report has many rows); zod's check names the fault of an answer that fails it.
function checked<S extends z.ZodType>(cmd: string, schema: S, answer: unknown): z.output<S> {
  if (shapeCheck(schema)?.(answer)) return answer as z.output<S>;
  const parsed = schema.safeParse(answer);
  if (parsed.success) return parsed.data;
  const first = parsed.error.issues[0];
  throw new AnswerShapeError(cmd, (first?.path.join(".") ?? "") + ": " + (first?.message ?? "invalid"));
}

export async function loadReport(filter: ReportFilter): Promise<Report> {
  return checked("report", Report, await reports.report({ ...filter }));
}

export async function loadMonthTotals(filter: ReportFilter, ranges: [string, string][]): Promise<MonthTotals> {
  return checked("report_totals", MonthTotals, await reports.reportTotals({ ...filter }, ranges));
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
