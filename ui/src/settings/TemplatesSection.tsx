// The templates of the settings: the user's own templates, the built-in ones to customise, and the
// template editor in their place while one is open.
import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Pencil, Star, Trash2 } from "lucide-react";
import { documents } from "../api/commands";
import type { DocumentTemplate } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys, queryClient } from "../lib/query";
import { Button, ConfirmDialog, Note, Spinner } from "../components/ui";
import { BUILTIN_TEMPLATES, CATEGORIES } from "../documents/builtins";
import { EMPTY_DOCUMENT, parseDocumentBody } from "../documents/fields";
import { parseMarkup } from "../documents/markup";
import { TemplateEditor, type TemplateDraft } from "../documents/TemplateEditor";


const asLocale = (l: string): "es" | "en" => (l === "en" ? "en" : "es");

export function TemplatesSection() {
  const { t, lang } = useText();
  const [draft, setDraftState] = useState<TemplateDraft | null>(null);
  // The control that opened the editor takes the focus back when it closes.
  const opener = useRef<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const setDraft = (next: TemplateDraft | null, from?: string) => {
    if (next) opener.current = from ?? null;
    setDraftState(next);
  };
  useEffect(() => {
    if (draft || !opener.current) return;
    box.current?.querySelector<HTMLElement>(opener.current)?.focus();
    opener.current = null;
  }, [draft]);
  const [deleting, setDeleting] = useState<DocumentTemplate | null>(null);
  const [error, setError] = useState<string | null>(null);
  const query = useQuery({ queryKey: keys.templates, queryFn: () => documents.listTemplates() });
  const categoryName = (c: string) => (CATEGORIES.includes(c as never) ? t("categories." + c) : c);

  if (draft) return <TemplateEditor draft={draft} onClose={() => setDraft(null)} />;

  const mine = query.data ?? [];
  const remove = async (tpl: DocumentTemplate) => {
    setDeleting(null);
    try {
      await documents.deleteTemplate(tpl.id);
      await queryClient.invalidateQueries({ queryKey: keys.templates });
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <div ref={box} className="flex flex-col gap-5" data-testid="templates-section">
      {error && <Note tone="error" onClose={() => setError(null)}>{error}</Note>}
      <section className="flex flex-col gap-2" aria-labelledby="templates-mine">
        <div className="flex flex-wrap items-center justify-between gap-2">
          <h3 id="templates-mine" className="text-sm font-semibold text-slate-800">{t("templates.mine")}</h3>
          <Button
            size="sm"
            variant="primary"
            onClick={() => setDraft({ id: null, name: "", category: "other", locale: asLocale(lang), description: "", based_on: null, body: EMPTY_DOCUMENT }, '[data-testid="template-new"]')}
            data-testid="template-new"
          >
            {"＋ " + t("templates.new")}
          </Button>
        </div>
        {query.error && <Note tone="error">{errorText(query.error)}</Note>}
        {query.isPending && <Spinner />}
        {query.isSuccess && mine.length === 0 && <p className="text-sm text-slate-600" data-testid="templates-none">{t("templates.none")}</p>}
        {mine.length > 0 && (
          <ul className="divide-y divide-slate-200 rounded-md border border-slate-200 bg-white">
            {mine.map((tpl) => (
              <li key={tpl.id} className="flex items-center gap-3 px-3 py-2" data-testid="template-row" data-template={tpl.id}>
                <Star aria-hidden className="size-4 shrink-0 text-amber-600" />
                <div className="min-w-0 flex-1">
                  <p className="truncate font-medium text-ink" data-testid="template-row-name">{tpl.name}</p>
                  <p className="text-xs text-slate-600" data-testid="template-row-meta">{categoryName(tpl.category) + " · " + tpl.locale.toUpperCase()}</p>
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={t("templates.edit") + ": " + tpl.name}
                  title={t("templates.edit")}
                  onClick={() =>
                    setDraft({
                      id: tpl.id,
                      name: tpl.name,
                      category: tpl.category,
                      locale: asLocale(tpl.locale),
                      description: tpl.description ?? "",
                      based_on: tpl.based_on ?? null,
                      body: parseDocumentBody(tpl.body_json),
                    }, `[data-template="${CSS.escape(tpl.id)}"] [data-testid="template-edit"]`)
                  }
                  data-testid="template-edit"
                >
                  <Pencil aria-hidden className="size-4" />
                </Button>
                <Button size="sm" variant="ghost" aria-label={t("notes.delete") + ": " + tpl.name} title={t("notes.delete")} onClick={() => setDeleting(tpl)} data-testid="template-delete">
                  <Trash2 aria-hidden className="size-4" />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="flex flex-col gap-2" aria-labelledby="templates-builtin">
        <h3 id="templates-builtin" className="text-sm font-semibold text-slate-800">{t("templates.builtin")}</h3>
        <ul className="divide-y divide-slate-200 rounded-md border border-slate-200 bg-white">
          {BUILTIN_TEMPLATES.filter((b) => b.language === lang).map((b) => (
            <li key={b.id} className="flex items-center gap-3 px-3 py-2" data-testid="builtin-row" data-builtin={b.id}>
              <div className="min-w-0 flex-1">
                <p className="font-medium text-ink">{b.name}</p>
                <p className="text-xs text-slate-600">{b.description}</p>
              </div>
              <Button
                size="sm"
                onClick={() =>
                  setDraft(
                    { id: null, name: b.name, category: b.category, locale: b.language, description: b.description, based_on: b.id, body: parseMarkup(b.markup, b.language) },
                    `[data-builtin="${CSS.escape(b.id)}"] [data-testid="builtin-customize"]`,
                  )
                }
                data-testid="builtin-customize"
              >
                {t("templates.customize")}
              </Button>
            </li>
          ))}
        </ul>
      </section>
      {deleting && (
        <ConfirmDialog
          question={t("templates.confirmDelete")}
          yes={t("notes.yes")}
          no={t("notes.no")}
          danger
          testid="template-delete-question"
          onNo={() => setDeleting(null)}
          onYes={() => void remove(deleting)}
        />
      )}
    </div>
  );
}
