// The template editor: name, category, language and description over the rich-text editor in its
// template form, saved with every field's value emptied.
import { useEffect, useRef, useState } from "react";
import { documents } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys, queryClient } from "../lib/query";
import { Button, Field, Note, Spinner, inputClass } from "../components/ui";
import { DocumentEditor } from "./Editor";
import { CATEGORIES } from "./builtins";
import { clearFields, type EditorNode } from "./fields";

/** A template as the editor opens it: a stored one (with its id), a customised built-in or a new one. */
export interface TemplateDraft {
  id: string | null;
  name: string;
  category: string;
  locale: "es" | "en";
  description: string;
  based_on: string | null;
  body: EditorNode;
}

export const LANGUAGE_NAMES = { es: "Español", en: "English" } as const;

export function TemplateEditor({ draft, onClose }: { draft: TemplateDraft; onClose: () => void }) {
  const { t } = useText();
  const [name, setName] = useState(draft.name);
  const [category, setCategory] = useState(draft.category);
  const [locale, setLocale] = useState(draft.locale);
  const [description, setDescription] = useState(draft.description);
  const [body, setBody] = useState<EditorNode>(draft.body);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLElement>(null);
  // It opens in place of the list, so its top is brought into view within the view's own scroller
  // (scrolling the element into view would also move the fixed frame around it).
  useEffect(() => {
    const el = box.current;
    let scroller = el?.parentElement ?? null;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    if (el && scroller) scroller.scrollTop += el.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 16;
    // The button that opened it is gone: the name takes the focus.
    if (!document.activeElement || document.activeElement === document.body) el?.querySelector<HTMLElement>('[data-testid="template-name"]')?.focus({ preventScroll: true });
  }, []);
  // A stored category outside the list stays choosable as it is.
  const categories: string[] = CATEGORIES.includes(draft.category as never) ? CATEGORIES : [...CATEGORIES, draft.category];

  const save = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      await documents.saveTemplate({
        id: draft.id,
        name,
        category,
        locale,
        description,
        based_on: draft.based_on,
        body_json: JSON.stringify(clearFields(body)),
      });
      await queryClient.invalidateQueries({ queryKey: keys.templates });
      onClose();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    // Not a form: the editor's own dialogs submit forms whose events would reach it through React.
    <section ref={box} className="flex flex-col gap-4" data-testid="template-editor" aria-label={draft.id ? t("templates.edit") : t("templates.new")}>
      <h3 className="font-serif text-base font-semibold text-ink">{draft.id ? t("templates.edit") : t("templates.new")}</h3>
      {error && <Note tone="error" testid="template-editor-error">{error}</Note>}
      <div className="grid gap-3 md:grid-cols-[2fr_1fr_1fr]">
        <Field label={t("templates.name")}>
          {(props) => <input {...props} className={inputClass} value={name} onChange={(e) => setName(e.target.value)} data-testid="template-name" />}
        </Field>
        <Field label={t("templates.category")}>
          {(props) => (
            <select {...props} className={inputClass} value={category} onChange={(e) => setCategory(e.target.value)} data-testid="template-category">
              {categories.map((c) => (
                <option key={c} value={c}>
                  {CATEGORIES.includes(c as never) ? t("categories." + c) : c}
                </option>
              ))}
            </select>
          )}
        </Field>
        <Field label={t("templates.language")}>
          {(props) => (
            <select {...props} className={inputClass} value={locale} onChange={(e) => setLocale(e.target.value as "es" | "en")} data-testid="template-language">
              <option value="es">{LANGUAGE_NAMES.es}</option>
              <option value="en">{LANGUAGE_NAMES.en}</option>
            </select>
          )}
        </Field>
      </div>
      <Field label={t("templates.description")}>
        {(props) => <input {...props} className={inputClass} value={description} onChange={(e) => setDescription(e.target.value)} data-testid="template-description" />}
      </Field>
      <DocumentEditor content={draft.body} lang={locale} mode="template" onChange={setBody} onReady={(editor) => setBody(editor.getJSON() as EditorNode)} />
      <div className="flex justify-end gap-2">
        <Button onClick={onClose} disabled={busy} data-testid="template-cancel">
          {t("common.cancel")}
        </Button>
        <Button variant="primary" disabled={busy || !name.trim()} onClick={() => void save()} data-testid="template-save">
          {busy && <Spinner />}
          {t("common.save")}
        </Button>
      </div>
    </section>
  );
}
