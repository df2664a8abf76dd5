// Bringing copies of documents from the archive's other cases into the filter's case.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { documents } from "../api/commands";
import type { DocumentSummary, LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime } from "../lib/format";
import { keys } from "../lib/query";
import { Button, Dialog, Note } from "../components/ui";
import { caseLabel } from "../archive/CaseBar";

export function ImportDialog({ archiveId, cases, filter, onClose, onImported }: { archiveId: string; cases: LegalCase[]; filter: string; onClose: () => void; onImported: () => void }) {
  const { t } = useText();
  const target = filter === "general" ? null : filter;
  const targetLabel = target ? caseLabel(cases.find((c) => c.id === target) ?? { number: 0, title: "" }) : t("cases.general");
  const [flash, setFlash] = useState<{ tone: "success" | "error"; text: string } | null>(null);
  const query = useQuery({ queryKey: keys.documents(archiveId, "all"), queryFn: () => documents.listDocuments(archiveId, "all") });
  const others = (query.data ?? []).filter((d) => (d.case_id ?? null) !== target);
  const groups = [{ id: null as string | null, label: t("cases.general") }, ...cases.map((c) => ({ id: c.id as string | null, label: caseLabel(c) }))]
    .map((g) => ({ ...g, rows: others.filter((d) => (d.case_id ?? null) === g.id) }))
    .filter((g) => g.rows.length > 0);
  const bring = async (row: DocumentSummary) => {
    try {
      await documents.copyDocument(row.id, target);
      setFlash({ tone: "success", text: t("cases.imported", { title: row.title }) });
      onImported();
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    }
  };
  return (
    <Dialog title={t("cases.importTitle", { target: targetLabel })} onDismiss={onClose} testid="import-dialog" footer={<Button onClick={onClose}>{t("common.close")}</Button>}>
      <div className="flex flex-col gap-3">
        <p className="text-sm text-slate-600">{t("cases.importHint")}</p>
        {flash && <Note tone={flash.tone}>{flash.text}</Note>}
        {query.isSuccess && groups.length === 0 && <p className="text-sm text-slate-600">{t("cases.importNone")}</p>}
        {groups.map((g) => (
          <section key={String(g.id)}>
            <h3 className="text-xs font-semibold uppercase tracking-wider text-slate-600">{g.label}</h3>
            <ul className="mt-1 flex flex-col">
              {g.rows.map((row) => (
                <li key={row.id}>
                  <button type="button" onClick={() => void bring(row)} className="flex w-full justify-between gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-slate-100">
                    <span className="truncate">{row.title}</span>
                    <span className="shrink-0 text-xs text-slate-600">{formatDateTime(row.updated_at)}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
