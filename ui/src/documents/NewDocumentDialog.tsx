// The new-document dialog: blank, one of the user's templates or a built-in template; the fields
// are filled with the merged values and the document opens on its page.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { FilePlus2, Star } from "lucide-react";
import { archives, documents } from "../api/commands";
import type { LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys } from "../lib/query";
import { Dialog, Note, Spinner } from "../components/ui";
import { filterCaseId } from "../archive/NotesTab";
import { BUILTIN_TEMPLATES, CATEGORIES } from "./builtins";
import { EMPTY_DOCUMENT, fillFields, parseDocumentBody, type EditorNode } from "./fields";
import { parseMarkup } from "./markup";
import { loadMergedValues } from "./values";

interface Choice {
  key: string;
  reference: string | null;
  name: string;
  hint: string;
  body: () => EditorNode;
  mine?: boolean;
}

/** The title of a new document: the name, and the client's name when a template was chosen. */
export function newDocumentTitle(name: string, fromTemplate: boolean, clientName: string): string {
  return fromTemplate && clientName.trim() ? `${name} — ${clientName}` : name;
}

export function NewDocumentDialog({ archiveId, cases, filter, onCancel, onCreated }: { archiveId: string; cases: LegalCase[]; filter: string; onCancel: () => void; onCreated: (id: string) => void }) {
  const { t, lang } = useText();
  const [allLanguages, setAllLanguages] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const templatesQuery = useQuery({ queryKey: keys.templates, queryFn: () => documents.listTemplates() });
  const categoryName = (c: string) => (CATEGORIES.includes(c as never) ? t("categories." + c) : c);

  const choices: Choice[] = [
    { key: "blank", reference: null, name: t("documents.untitled"), hint: t("documents.blankHint"), body: () => EMPTY_DOCUMENT },
  ];
  for (const tpl of templatesQuery.data ?? []) {
    if (!allLanguages && tpl.locale !== lang) continue;
    choices.push({
      key: "mine-" + tpl.id,
      reference: tpl.id,
      name: tpl.name,
      hint: "★ " + t("templates.mine") + " · " + categoryName(tpl.category) + (allLanguages ? " · " + tpl.locale.toUpperCase() : ""),
      body: () => parseDocumentBody(tpl.body_json),
      mine: true,
    });
  }
  for (const category of CATEGORIES) {
    for (const tpl of BUILTIN_TEMPLATES) {
      if (tpl.category !== category || (!allLanguages && tpl.language !== lang)) continue;
      choices.push({
        key: "builtin-" + tpl.id,
        reference: "builtin:" + tpl.id,
        name: tpl.name,
        hint: categoryName(tpl.category) + (allLanguages ? " · " + tpl.language.toUpperCase() : "") + " — " + tpl.description,
        body: () => parseMarkup(tpl.markup, tpl.language),
      });
    }
  }

  const create = async (choice: Choice) => {
    setBusy(true);
    setError(null);
    try {
      const caseId = filterCaseId(filter);
      const values = await loadMergedValues(archiveId, caseId, cases, lang);
      const body = fillFields(choice.body(), values);
      const fromTemplate = choice.reference !== null;
      const record = fromTemplate ? await archives.getArchive(archiveId).catch(() => null) : null;
      const title = newDocumentTitle(choice.name, fromTemplate, record?.archive.display_name ?? "");
      const created = await documents.createDocument(archiveId, caseId, title, JSON.stringify(body), choice.reference);
      onCreated(created.id);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog title={t("documents.new")} width="max-w-3xl" onDismiss={busy ? null : onCancel} testid="new-document-dialog">
      <div className="flex flex-col gap-3">
        <label className="flex items-center gap-2 text-sm text-slate-700">
          <input type="checkbox" checked={allLanguages} onChange={(e) => setAllLanguages(e.target.checked)} data-testid="new-document-all-languages" />
          {t("documents.showOtherLanguage")}
        </label>
        <Note tone="info">{t("documents.templatesDisclaimer")}</Note>
        {error && <Note tone="error" testid="new-document-error">{error}</Note>}
        <ul className="grid gap-2 sm:grid-cols-2">
          {choices.map((choice) => (
            <li key={choice.key}>
              <button
                type="button"
                disabled={busy}
                onClick={() => void create(choice)}
                className="flex h-full w-full items-start gap-3 rounded-lg border border-slate-200 bg-white p-3 text-left hover:border-brand hover:bg-brand-soft/40 disabled:opacity-60"
                data-testid="new-document-choice"
                data-choice={choice.key}
              >
                {choice.mine ? <Star aria-hidden className="mt-0.5 size-5 shrink-0 text-amber-600" /> : <FilePlus2 aria-hidden className="mt-0.5 size-5 shrink-0 text-brand" />}
                <span className="min-w-0">
                  <span className="block font-medium text-ink">{choice.key === "blank" ? t("documents.blank") : choice.name}</span>
                  <span className="block text-xs text-slate-600">{choice.hint}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
        {busy && <Spinner />}
      </div>
    </Dialog>
  );
}
