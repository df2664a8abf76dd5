// The case filter of an open archive, with the chosen case's card and the case dialog.
import { useState } from "react";
import { Pencil, Plus, Trash2 } from "lucide-react";
import { cases as casesApi, type CaseInput } from "../api/commands";
import type { CaseStatus, LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorSubject, errorText } from "../lib/errors";
import { formatShortDate } from "../lib/format";
import { Button, ConfirmDialog, Dialog, Field, Note, Spinner, inputClass } from "../components/ui";
import { nameProblem } from "../lib/validation";

/** The most characters of a case title. */
const MAX_TITLE = 200;

export const CASE_STATUSES: CaseStatus[] = ["open", "pending", "on_hold", "closed"];
export const STATUS_DOT: Record<CaseStatus, string> = {
  open: "bg-emerald-500",
  pending: "bg-amber-500",
  on_hold: "bg-slate-400",
  closed: "bg-slate-700",
};

export function caseLabel(c: { number: number; title: string }): string {
  return `#${c.number} ${c.title}`;
}

function Chip({
  active,
  onClick,
  children,
  testid,
  title,
}: {
  active: boolean;
  onClick: () => void;
  children: React.ReactNode;
  testid?: string;
  title?: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={active}
      data-testid={testid}
      title={title}
      className={
        "flex max-w-64 items-center gap-1.5 whitespace-nowrap rounded-full border px-3 py-1 text-[13px] font-medium " +
        (active ? "border-brand bg-brand text-white" : "border-slate-300 bg-white text-slate-600 hover:border-slate-400")
      }
    >
      {children}
    </button>
  );
}

function StatusButtons({ value, onPick, disabled }: { value: CaseStatus; onPick: (s: CaseStatus) => void; disabled?: boolean }) {
  const { t } = useText();
  return (
    <div role="group" className="flex flex-wrap gap-1">
      {CASE_STATUSES.map((s) => (
        <button
          key={s}
          type="button"
          disabled={disabled}
          aria-pressed={value === s}
          onClick={() => onPick(s)}
          data-testid={`case-status-${s}`}
          className={
            "flex items-center gap-1.5 rounded-md border px-2.5 py-1 text-xs font-medium " +
            (value === s ? "border-slate-700 bg-slate-800 text-white" : "border-slate-300 bg-white text-slate-600 hover:bg-slate-50")
          }
        >
          <span className={`size-1.5 rounded-full ${STATUS_DOT[s]}`} />
          {t("cases.status." + s)}
        </button>
      ))}
    </div>
  );
}

export function CaseBar({
  archiveId,
  cases,
  filter,
  onFilter,
  onChanged,
}: {
  archiveId: string;
  cases: LegalCase[];
  filter: string;
  onFilter: (f: string) => void;
  onChanged: () => void;
}) {
  const { t } = useText();
  const [dialog, setDialog] = useState<{ edit: LegalCase | null } | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const chosen = cases.find((c) => c.id === filter) ?? null;

  const setStatus = async (c: LegalCase, status: CaseStatus) => {
    if (status === c.status) return;
    try {
      await casesApi.updateCase(c.id, { title: c.title, reference: c.reference ?? "", description: c.description ?? "", status });
      onChanged();
    } catch (err) {
      setFailure(errorText(err));
    }
  };

  const remove = async (c: LegalCase) => {
    try {
      await casesApi.deleteCase(c.id);
      setConfirmDelete(false);
      onFilter("all");
      onChanged();
    } catch (err) {
      setFailure(errorText(err));
    }
  };

  const deletable = chosen ? (chosen.note_count ?? 0) + (chosen.document_count ?? 0) === 0 : false;

  return (
    <div className="flex flex-col gap-2" data-testid="case-bar">
      <div className="flex flex-wrap items-center gap-1.5 pb-1">
        <Chip active={filter === "all"} onClick={() => onFilter("all")} testid="case-chip-all">
          {t("cases.all")}
        </Chip>
        <Chip active={filter === "general"} onClick={() => onFilter("general")} testid="case-chip-general">
          {t("cases.general")}
        </Chip>
        {cases.map((c) => (
          <Chip key={c.id} active={filter === c.id} onClick={() => onFilter(c.id)} testid="case-chip" title={caseLabel(c)}>
            <span className={`size-2 shrink-0 rounded-full ${STATUS_DOT[c.status]}`} />
            <span className="truncate">{caseLabel(c)}</span>
          </Chip>
        ))}
        <button
          type="button"
          onClick={() => setDialog({ edit: null })}
          data-testid="case-new"
          className="flex items-center gap-1 whitespace-nowrap rounded-full border border-dashed border-slate-300 px-3 py-1 text-[13px] font-medium text-brand hover:border-brand"
        >
          <Plus aria-hidden className="size-3.5" />
          {t("cases.new")}
        </button>
      </div>
      {chosen && (
        <div className="flex flex-wrap items-start gap-3 rounded-md border border-slate-200 bg-slate-50 px-3 py-2.5" data-testid="case-card">
          <div className="min-w-0 flex-1">
            <p className="font-semibold break-words text-ink">{caseLabel(chosen)}</p>
            <p className="text-xs text-slate-600">
              {chosen.reference && (
                <>
                  {t("cases.reference")}: {chosen.reference} ·{" "}
                </>
              )}
              {chosen.opened_on && t("cases.openedOn", { date: formatShortDate(chosen.opened_on) })}
              {chosen.status === "closed" && chosen.closed_on && " · " + t("cases.closedOn", { date: formatShortDate(chosen.closed_on) })}
            </p>
            {chosen.description && <p className="mt-1 whitespace-pre-line text-sm text-slate-700">{chosen.description}</p>}
          </div>
          <StatusButtons value={chosen.status} onPick={(s) => void setStatus(chosen, s)} />
          <Button
            size="sm"
            variant="ghost"
            onClick={() => setDialog({ edit: chosen })}
            title={t("cases.edit")}
            aria-label={t("cases.edit")}
            data-testid="case-edit"
          >
            <Pencil aria-hidden className="size-3.5" />
          </Button>
          <Button
            size="sm"
            variant="ghost"
            disabled={!deletable}
            title={t("cases.deleteHint")}
            aria-label={t("cases.delete")}
            onClick={() => setConfirmDelete(true)}
            data-testid="case-delete"
          >
            <Trash2 aria-hidden className="size-3.5" />
          </Button>
          {confirmDelete && (
            <ConfirmDialog
              question={t("cases.deleteQuestion", { label: caseLabel(chosen) })}
              yes={t("notes.yes")}
              no={t("notes.no")}
              danger
              onYes={() => void remove(chosen)}
              onNo={() => setConfirmDelete(false)}
              testid="case-delete-confirm"
            />
          )}
        </div>
      )}
      {failure && (
        <Note tone="error" onClose={() => setFailure(null)}>
          {failure}
        </Note>
      )}
      {dialog && (
        <CaseDialog
          archiveId={archiveId}
          edit={dialog.edit}
          onClose={() => setDialog(null)}
          onSaved={(c) => {
            setDialog(null);
            onFilter(c.id);
            onChanged();
          }}
        />
      )}
    </div>
  );
}

function CaseDialog({
  archiveId,
  edit,
  onClose,
  onSaved,
}: {
  archiveId: string;
  edit: LegalCase | null;
  onClose: () => void;
  onSaved: (c: LegalCase) => void;
}) {
  const { t } = useText();
  const [input, setInput] = useState<CaseInput>({
    title: edit?.title ?? "",
    reference: edit?.reference ?? "",
    description: edit?.description ?? "",
    status: edit?.status ?? "open",
  });
  const [titleError, setTitleError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const save = async () => {
    const problem = nameProblem(input.title, MAX_TITLE);
    if (problem) {
      setTitleError(t(problem.key, problem.values));
      return;
    }
    setTitleError(null);
    setBusy(true);
    setFailure(null);
    try {
      onSaved(edit ? await casesApi.updateCase(edit.id, input) : await casesApi.createCase(archiveId, input));
    } catch (err) {
      if (errorSubject(err) === "title is too long") setTitleError(t("validation.tooLongMax", { max: MAX_TITLE }));
      else setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t(edit ? "cases.edit" : "cases.new")}
      onDismiss={busy ? null : onClose}
      onSubmit={() => void save()}
      testid="case-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" variant="primary" disabled={busy} data-testid="case-save">
            {busy && <Spinner />}
            {t(edit ? "common.save" : "cases.create")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <Field label={t("cases.title")} error={titleError}>
          {(props) => (
            <input
              {...props}
              className={inputClass}
              autoFocus
              maxLength={MAX_TITLE}
              placeholder={t("cases.titlePlaceholder")}
              value={input.title}
              onChange={(e) => {
                setInput({ ...input, title: e.target.value });
                setTitleError(null);
              }}
              data-testid="case-title"
            />
          )}
        </Field>
        <Field label={t("cases.reference")}>
          {(props) => <input {...props} className={inputClass} value={input.reference} onChange={(e) => setInput({ ...input, reference: e.target.value })} />}
        </Field>
        <Field label={t("cases.description")}>
          {(props) => (
            <textarea {...props} rows={3} className={inputClass} value={input.description} onChange={(e) => setInput({ ...input, description: e.target.value })} />
          )}
        </Field>
        <div className="flex flex-col gap-1">
          <span className="text-[13px] font-medium text-slate-700">{t("cases.statusLabel")}</span>
          <StatusButtons value={input.status} onPick={(status) => setInput({ ...input, status })} disabled={busy} />
        </div>
        {failure && <Note tone="error">{failure}</Note>}
      </div>
    </Dialog>
  );
}
