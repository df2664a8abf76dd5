// The move or copy menu of a row of the documents, attachments and research lists: "move to" every
// case but the item's own, then "copy to" every case, "general" first.
import { Menu, MenuButton, MenuItem, MenuItems, MenuSection, MenuHeading } from "@headlessui/react";
import { MoreHorizontal } from "lucide-react";
import type { LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { caseLabel } from "./CaseBar";

export type MoveCopyFlash = { tone: "success" | "error"; text: string };
type Target = { id: string | null; label: string };

export function useCaseTargets(cases: LegalCase[]): Target[] {
  const { t } = useText();
  return [{ id: null, label: t("cases.general") }, ...cases.map((c) => ({ id: c.id as string | null, label: caseLabel(c) }))];
}

export function MoveCopyMenu({
  title,
  caseId,
  cases,
  move,
  copy,
  onDone,
  testid,
}: {
  title: string;
  caseId: string | null | undefined;
  cases: LegalCase[];
  move: (target: string | null) => Promise<unknown>;
  copy: (target: string | null) => Promise<unknown>;
  onDone: (flash: MoveCopyFlash) => void;
  testid: string;
}) {
  const { t } = useText();
  const targets = useCaseTargets(cases);
  const run = async (kind: "move" | "copy", target: Target) => {
    try {
      await (kind === "move" ? move(target.id) : copy(target.id));
      onDone({ tone: "success", text: t(kind === "move" ? "cases.moved" : "cases.copied", { title, target: target.label }) });
    } catch (err) {
      onDone({ tone: "error", text: errorText(err) });
    }
  };
  const item = "block w-full truncate px-3 py-1.5 text-left data-focus:bg-slate-100";
  const heading = "px-3 pt-2 pb-1 text-xs font-semibold uppercase tracking-wider text-slate-600";
  const label = t("cases.moveTo") + " / " + t("cases.copyTo");
  return (
    <Menu>
      <MenuButton className="rounded p-1.5 text-slate-600 hover:bg-slate-100" aria-label={label + ": " + title} title={label} data-testid={testid}>
        <MoreHorizontal aria-hidden className="size-4" />
      </MenuButton>
      <MenuItems anchor={{ to: "bottom end", gap: 4, padding: 8 }} className="z-50 max-h-60 w-64 overflow-y-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-900/10 focus:outline-none" data-testid="move-copy-menu">
        <MenuSection>
          <MenuHeading className={heading}>{t("cases.moveTo")}</MenuHeading>
          {targets.filter((target) => target.id !== (caseId ?? null)).map((target) => (
            <MenuItem key={"m" + String(target.id)}>
              <button type="button" className={item} onClick={() => void run("move", target)} data-testid="move-target">{target.label}</button>
            </MenuItem>
          ))}
        </MenuSection>
        <MenuSection>
          <MenuHeading className={heading}>{t("cases.copyTo")}</MenuHeading>
          {targets.map((target) => (
            <MenuItem key={"c" + String(target.id)}>
              <button type="button" className={item} onClick={() => void run("copy", target)} data-testid="copy-target">{target.label}</button>
            </MenuItem>
          ))}
        </MenuSection>
      </MenuItems>
    </Menu>
  );
}
