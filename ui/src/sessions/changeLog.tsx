// The corrections of a session, shared by the correction and amount dialogs.
import type { SessionRevision, SessionSnapshot } from "../api/schemas";
import { text } from "../i18n";
import { useText } from "../i18n/react";
import { formatBilledMinutes, formatDateTime, formatMoney, lineTypeName } from "../lib/format";

/** The differences of one revision, each "label: old → new". */
export function revisionDifferences(before: SessionSnapshot | null | undefined, after: SessionSnapshot | null | undefined, currency: string, lang: string): string[] {
  const b: Partial<SessionSnapshot> = before ?? {};
  const a: Partial<SessionSnapshot> = after ?? {};
  const out: string[] = [];
  const diff = (label: string, from: string, to: string) => out.push(`${label}: ${from} → ${to}`);
  const typeB = lineTypeName(b, lang);
  const typeA = lineTypeName(a, lang);
  if (typeB !== typeA) diff(text("sessionEdit.type"), typeB, typeA);
  const minB = b.billed_minutes ?? 0;
  const minA = a.billed_minutes ?? 0;
  if (minB !== minA) diff(text("sessionEdit.time"), formatBilledMinutes(minB), formatBilledMinutes(minA));
  const sumB = b.summary ?? "—";
  const sumA = a.summary ?? "—";
  if (sumB !== sumA) diff(text("sessionEdit.summary"), sumB, sumA);
  const amB = b.amount_cents ?? 0;
  const amA = a.amount_cents ?? 0;
  if (amB !== amA) {
    diff(text("sessionEdit.amount", { currency }), formatMoney(amB, currency), formatMoney(amA, currency));
    const lb = b.lines ?? [];
    const la = a.lines ?? [];
    const sameTypes = lb.length === la.length && lb.every((l, i) => l.revision_type_id === la[i]?.revision_type_id);
    if (sameTypes && lb.length > 1) {
      lb.forEach((l, i) => {
        const x = la[i]!;
        if ((l.amount_cents ?? 0) !== (x.amount_cents ?? 0)) {
          diff("· " + lineTypeName(l, lang), formatMoney(l.amount_cents ?? 0, currency), formatMoney(x.amount_cents ?? 0, currency));
        }
      });
    }
  }
  return out;
}

export function ChangeLog({ revisions, currency }: { revisions: SessionRevision[]; currency: string }) {
  const { t, lang } = useText();
  return (
    <section className="flex flex-col gap-2" data-testid="change-log">
      <h3 className="text-[13px] font-semibold text-slate-700">{t("sessionEdit.changeLog")}</h3>
      {revisions.length === 0 ? (
        <p className="text-sm text-slate-600">{t("sessionEdit.noChanges")}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {revisions.map((r) => (
            <li key={r.id} className="rounded-md border border-slate-200 bg-slate-50 px-3 py-2 text-sm">
              <p className="text-xs font-medium text-slate-600">{formatDateTime(r.edited_at)}</p>
              <ul className="mt-1 text-slate-700">
                {revisionDifferences(r.before, r.after, currency, lang).map((d, i) => (
                  <li key={i}>{d}</li>
                ))}
              </ul>
              {r.reason && <p className="mt-1 italic text-slate-600">“{r.reason}”</p>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
