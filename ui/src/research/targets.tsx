// Where research is saved: the open archive's cases (the filter's case by default, a small menu
// for the others) or, through the picker, any client's case.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { ChevronDown } from "lucide-react";
import { cases as casesApi } from "../api/commands";
import type { ArchiveSummary, LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys } from "../lib/query";
import { Button, Dialog, Note, Spinner } from "../components/ui";
import { ClientPicker } from "../components/ClientPicker";
import { caseLabel, STATUS_DOT } from "../archive/CaseBar";

export type SaveTarget = { archiveId: string; caseId: string | null; label: string };

/** The open archive as the research search sees it. */
export type ArchiveContext = { id: string; cases: LegalCase[]; filter: string; onSaved: () => void };

/** The case id of a filter: none for "all" and "general". */
export function filterCase(filter: string): string | null {
  return filter === "all" || filter === "general" ? null : filter;
}

export function useDefaultTarget(archive: ArchiveContext): SaveTarget {
  const { t } = useText();
  const id = filterCase(archive.filter);
  const chosen = id ? archive.cases.find((c) => c.id === id) : undefined;
  return { archiveId: archive.id, caseId: chosen ? chosen.id : null, label: chosen ? caseLabel(chosen) : t("cases.general") };
}

/**
 * The save button of a decision, docket or PDF. Inside an archive it saves to the filter's case,
 * with a menu of the other cases (and, unless `pdf`, another client through the picker); outside
 * one it opens the picker, and a PDF cannot be attached.
 */
type SaveButtonProps = {
  archive: ArchiveContext | null;
  pdf?: boolean;
  busy: boolean;
  done: boolean;
  label: string;
  onTarget: (target: SaveTarget) => void;
  onPick: () => void;
  testid: string;
  variant?: "primary" | "secondary";
};

export function SaveButton(props: SaveButtonProps) {
  const { archive, pdf = false, busy, done, label, onPick, testid, variant = "primary" } = props;
  const { t } = useText();
  if (archive) return <InsideSave {...props} archive={archive} pdf={pdf} variant={variant} />;
  if (pdf)
    return (
      <Button variant={variant} size="sm" disabled title={t("research.openArchiveToAttach")} data-testid={testid}>
        {label}
      </Button>
    );
  return (
    <Button variant={variant} size="sm" disabled={busy} onClick={onPick} data-testid={testid}>
      {busy && <Spinner />}
      {done ? t("research.saved") : label}
    </Button>
  );
}

function InsideSave({ archive, pdf, busy, done, label, onTarget, onPick, testid, variant }: SaveButtonProps & { archive: ArchiveContext; pdf: boolean; variant: "primary" | "secondary" }) {
  const { t } = useText();
  const main = useDefaultTarget(archive);
  const targets: SaveTarget[] = [
    { archiveId: archive.id, caseId: null, label: t("cases.general") },
    ...archive.cases.map((c) => ({ archiveId: archive.id, caseId: c.id, label: caseLabel(c) })),
  ];
  const item = "block w-full truncate px-3 py-1.5 text-left data-focus:bg-slate-100";
  return (
    <span className="inline-flex items-stretch">
      <Button
        variant={variant}
        size="sm"
        className="rounded-r-none"
        disabled={busy}
        title={t("research.saveTo", { target: main.label })}
        onClick={() => onTarget(main)}
        data-testid={testid}
      >
        {busy && <Spinner />}
        {done && !pdf ? t("research.saved") : label}
      </Button>
      <Menu>
        <MenuButton
          disabled={busy}
          className={
            "rounded-r-md border-l px-1.5 disabled:opacity-60 " +
            (variant === "primary" ? "border-white/30 bg-brand text-white hover:bg-brand-dark" : "border border-slate-300 bg-white text-slate-700 hover:bg-slate-50")
          }
          aria-label={t("research.saveIn")}
          title={t("research.saveIn")}
          data-testid={`${testid}-menu`}
        >
          <ChevronDown aria-hidden className="size-4" />
        </MenuButton>
        <MenuItems anchor={{ to: "bottom end", gap: 4, padding: 8 }} className="z-50 max-h-64 w-64 overflow-y-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-900/10 focus:outline-none">
          <div className="px-3 pt-2 pb-1 text-xs font-semibold uppercase tracking-wider text-slate-600">{t("research.saveIn")}</div>
          {targets.map((target) => (
            <MenuItem key={String(target.caseId)}>
              <button type="button" className={item} onClick={() => onTarget(target)} data-testid="save-target">
                {target.label}
              </button>
            </MenuItem>
          ))}
          {!pdf && (
            <MenuItem>
              <button type="button" className={item + " border-t border-slate-100 text-brand"} onClick={onPick} data-testid="save-other-client">
                {t("research.otherClient")}
              </button>
            </MenuItem>
          )}
        </MenuItems>
      </Menu>
    </span>
  );
}

/** The picker of a client and one of its cases; `onClose(null)` when closed without a choice. */
export function TargetPicker({ onClose }: { onClose: (target: SaveTarget | null) => void }) {
  const { t } = useText();
  const [client, setClient] = useState<ArchiveSummary | null>(null);
  const casesQuery = useQuery({
    queryKey: client ? keys.cases(client.id) : ["no-client"],
    queryFn: () => casesApi.listCases(client!.id),
    enabled: !!client,
  });
  const choose = (caseId: string | null, label: string) => client && onClose({ archiveId: client.id, caseId, label: `${client.display_name} · ${label}` });
  const row = "flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-slate-100";
  return (
    <Dialog title={t("research.pickTitle")} onDismiss={() => onClose(null)} testid="target-picker" width="max-w-md">
      <div className="flex flex-col gap-3">
        <p className="text-sm text-slate-600">{t("research.pickHint")}</p>
        <ClientPicker value={client} onChange={setClient} />
        {client && (
          <div className="flex flex-col gap-1" role="group" aria-label={t("research.pickCase")}>
            <p className="text-[13px] font-medium text-slate-700">{t("research.pickCase")}</p>
            {casesQuery.error && <Note tone="error">{errorText(casesQuery.error)}</Note>}
            <button type="button" className={row} onClick={() => choose(null, t("cases.general"))} data-testid="pick-general">
              {t("research.pickGeneral")}
            </button>
            {(casesQuery.data ?? []).map((c) => (
              <button key={c.id} type="button" className={row} onClick={() => choose(c.id, caseLabel(c))} data-testid="pick-case">
                <span aria-hidden className={`size-2 shrink-0 rounded-full ${STATUS_DOT[c.status]}`} />
                <span className="min-w-0 flex-1 truncate">{caseLabel(c)}</span>
                <span className="shrink-0 text-xs text-slate-600">
                  {t("cases.status." + c.status)}
                  {c.reference ? " · " + c.reference : ""}
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
    </Dialog>
  );
}

/** A picker opened as a promise: `ask()` resolves with the chosen target or null. */
export function usePicker(): { ask: () => Promise<SaveTarget | null>; element: React.ReactNode } {
  const [pending, setPending] = useState<((t: SaveTarget | null) => void) | null>(null);
  const ask = () => new Promise<SaveTarget | null>((resolve) => setPending(() => resolve));
  const element = pending ? (
    <TargetPicker
      onClose={(target) => {
        setPending(null);
        pending(target);
      }}
    />
  ) : null;
  return { ask, element };
}
