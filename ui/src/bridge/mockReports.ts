// The billing report over a small set of closed sessions in the last months, answered from the
// filter as the back end does: rows in the range, totals, the table by client and the changes.
import type { MockScript } from "./mock";
import { mockArchiveRows } from "./mockData";

type Line = { revision_type_id: string; revision_type_name_es: string; revision_type_name_en: string; pricing: string; rate_cents: number; billed_minutes: number; amount_cents: number };

const TYPES: Record<string, [string, string, "hourly" | "flat", number]> = {
  consultation: ["Consulta", "Consultation", "hourly", 15000],
  drafting: ["Redacción", "Drafting", "hourly", 12000],
  hearing: ["Vista", "Hearing", "hourly", 20000],
  notarial: ["Acta notarial", "Notarial act", "flat", 7500],
};

function line(type: string, minutes: number, amount?: number): Line {
  const [es, en, pricing, rate] = TYPES[type]!;
  const byRate = pricing === "flat" ? rate : Math.floor((rate * minutes + 30) / 60);
  return { revision_type_id: type, revision_type_name_es: es, revision_type_name_en: en, pricing, rate_cents: rate, billed_minutes: minutes, amount_cents: amount ?? byRate };
}

/** Sessions of the demo clients: [months ago, day, hour, client index, lines, summary, charged]. */
const PLAN: [number, number, number, number, [string, number][], string | null, number[] | null][] = [
  [0, 2, 9, 0, [["consultation", 60]], "Primera consulta sobre la herencia", null],
  [0, 3, 14, 1, [["drafting", 90], ["consultation", 30]], "Borrador del contrato de arrendamiento", [17000, 7500]],
  [0, 4, 10, 2, [["hearing", 120]], null, null],
  [1, 8, 11, 0, [["notarial", 0]], "Declaración jurada", null],
  [1, 15, 16, 3, [["consultation", 42]], null, [10000]],
  [1, 21, 9, 1, [["drafting", 240]], "Demanda de cobro de dinero", null],
  [2, 5, 13, 4, [["hearing", 180]], "Vista de estado de los procedimientos", null],
  [2, 19, 10, 2, [["consultation", 36]], null, null],
  [5, 12, 10, 0, [["drafting", 300]], null, null],
];

export function reportRows(now: Date = new Date()) {
  const clients = mockArchiveRows(6);
  return PLAN.map(([ago, day, hour, c, lines, summary, charged], i) => {
    const opened = new Date(now.getFullYear(), now.getMonth() - ago, Math.min(day, 28), hour, 0, 0);
    const ls = lines.map(([type, minutes], j) => line(type, minutes, charged?.[j]));
    const rateAmount = lines.reduce((sum, [type, minutes]) => sum + line(type, minutes).amount_cents, 0);
    const client = clients[c]!;
    const worked = lines.reduce((s, [, m]) => s + m, 0) * 60 - 240;
    return {
      session_id: `report-session-${i + 1}`,
      archive_id: client.id,
      archive_name: client.display_name,
      case_id: i % 3 === 0 ? null : `case-${c}-1`,
      case_number: i % 3 === 0 ? null : 1,
      case_title: i % 3 === 0 ? null : "Reclamación de cantidad",
      opened_at: opened.toISOString().replace(/\.\d{3}Z$/, "Z"),
      duration_s: Math.max(45, worked),
      billed_minutes: lines.reduce((s, [, m]) => s + m, 0),
      revision_type_id: ls[0]!.revision_type_id,
      revision_type_name_es: ls.map((l) => l.revision_type_name_es).join(" + "),
      revision_type_name_en: ls.map((l) => l.revision_type_name_en).join(" + "),
      pricing: ls[0]!.pricing,
      rate_cents: ls[0]!.rate_cents,
      amount_cents: ls.reduce((s, l) => s + l.amount_cents, 0),
      currency: "USD",
      summary,
      recovered: i === 2,
      lines: ls,
      rate_amount_cents: rateAmount,
      edit_count: charged ? 1 : 0,
    };
  });
}

type Row = ReturnType<typeof reportRows>[number];
type Filter = { from: string; to: string; archive_id?: string | null; case_id?: string | null; revision_type_ids?: string[] };

function matching(rows: Row[], f: Filter, from = f.from, to = f.to): Row[] {
  const a = Date.parse(from);
  const b = Date.parse(to);
  return rows.filter((r) => {
    const at = Date.parse(r.opened_at);
    if (!(at >= a && at < b)) return false;
    if (f.archive_id && r.archive_id !== f.archive_id) return false;
    if (f.case_id === "general" && r.case_id !== null) return false;
    if (f.case_id && f.case_id !== "general" && r.case_id !== f.case_id) return false;
    const types = f.revision_type_ids ?? [];
    return types.length === 0 || r.lines.some((l) => types.includes(l.revision_type_id));
  });
}

function totals(rows: Row[], key = "total", label = "Total") {
  const amounts: Record<string, number> = {};
  for (const r of rows) amounts[r.currency] = (amounts[r.currency] ?? 0) + r.amount_cents;
  return {
    key,
    label_es: label,
    label_en: label,
    sessions: rows.length,
    duration_s: rows.reduce((s, r) => s + r.duration_s, 0),
    billed_minutes: rows.reduce((s, r) => s + r.billed_minutes, 0),
    amounts,
  };
}

const badRange = { code: "validation", message: "invalid input: invalid date range", detail: null, retry_after: null, values: null };

export function reportMockAnswers(): MockScript {
  const rows = reportRows();
  return {
    report: (args) => {
      const f = args.filter as Filter;
      if (Number.isNaN(Date.parse(f.from)) || Number.isNaN(Date.parse(f.to))) throw badRange;
      const found = matching(rows, f);
      const clients = [...new Set(found.map((r) => r.archive_id))].map((id) => {
        const own = found.filter((r) => r.archive_id === id);
        return totals(own, id, own[0]!.archive_name);
      });
      clients.sort((x, y) => (y.amounts.USD ?? 0) - (x.amounts.USD ?? 0));
      const snapshot = (r: Row, amount: number) => ({
        amount_cents: amount,
        billed_minutes: r.billed_minutes,
        lines: r.lines,
        pricing: r.pricing,
        rate_cents: r.rate_cents,
        revision_type_id: r.revision_type_id,
        revision_type_name_en: r.revision_type_name_en,
        revision_type_name_es: r.revision_type_name_es,
        summary: r.summary,
      });
      const changes = found
        .filter((r) => r.edit_count > 0)
        .map((r) => ({
          session_id: r.session_id,
          archive_name: r.archive_name,
          opened_at: r.opened_at,
          currency: r.currency,
          revision: {
            id: `rev-${r.session_id}`,
            edited_at: r.opened_at.replace(/T\d\d/, "T18"),
            before: snapshot(r, r.rate_amount_cents),
            after: snapshot(r, r.amount_cents),
            reason: "Descuento acordado con el cliente",
          },
        }));
      return { rows: found, by_archive: clients, by_type: [], total: totals(found), changes };
    },
    report_totals: (args) => {
      const f = args.filter as Filter;
      return (args.ranges as [string, string][]).map(([from, to]) => {
        const { amounts, billed_minutes, sessions } = totals(matching(rows, f, from, to));
        return { key: "total", label_es: "Total", label_en: "Total", sessions, duration_s: 0, billed_minutes, amounts };
      });
    },
    export_report: (args) => {
      const req = args.req as { file_name: string };
      return `/Users/ana/Documents/${req.file_name}`;
    },
  };
}
