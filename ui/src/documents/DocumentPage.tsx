// The document page: title, saving (also with Ctrl/Cmd+S and before leaving), export, versions,
// saving as a template and the editor with its field panel.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import type { Editor } from "@tiptap/react";
import { ArrowLeft, Download, History } from "lucide-react";
import { documents, fields } from "../api/commands";
import type { Document as StoredDocument, DocumentRevision, LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime } from "../lib/format";
import { registerSaveBeforeClose } from "../lib/page";
import { archiveChanged, keys, queryClient } from "../lib/query";
import { Button, ConfirmDialog, Dialog, Field, Note, Spinner, inputClass } from "../components/ui";
import { DocumentEditor } from "./Editor";
import { CATEGORIES, type Category } from "./builtins";
import { clearFields, distinctFields, fillFields, parseDocumentBody, type EditorNode } from "./fields";
import { exportFileName } from "./text";
import { loadMergedValues } from "./values";

type Flash = { tone: "success" | "error" | "info"; text: string };

/** The error `update_document` gives for a blank title. */
const blankTitle = () => ({ code: "validation", message: "title is required", detail: null, retry_after: null, values: null });

function VersionsDialog({ documentId, onRestore, onClose }: { documentId: string; onRestore: (rev: DocumentRevision) => void; onClose: () => void }) {
  const { t, lang } = useText();
  const query = useQuery({ queryKey: keys.documentRevisions(documentId), queryFn: () => documents.documentRevisions(documentId) });
  const newestFirst = [...(query.data ?? [])].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));
  const [chosen, setChosen] = useState(0);
  const rev = newestFirst[chosen];
  return (
    <Dialog
      title={t("documents.versions")}
      width="max-w-5xl"
      onDismiss={onClose}
      testid="document-versions"
      footer={
        <Button variant="primary" disabled={!rev || chosen === 0} onClick={() => rev && onRestore(rev)} data-testid="document-restore">
          {t("documents.restore")}
        </Button>
      }
    >
      {query.error && <Note tone="error">{errorText(query.error)}</Note>}
      <div className="flex flex-col gap-4 md:flex-row">
        <ol className="flex w-full flex-col gap-1 md:w-56">
          {newestFirst.map((r, i) => (
            <li key={r.id}>
              <button
                type="button"
                onClick={() => setChosen(i)}
                aria-pressed={i === chosen}
                className={"w-full rounded px-2 py-1.5 text-left text-sm " + (i === chosen ? "bg-brand-soft text-brand-dark" : "hover:bg-slate-100")}
                data-testid="document-version"
              >
                <span className="block font-medium">{t("notes.version", { n: newestFirst.length - i })}</span>
                <span className="block text-xs text-slate-600">{formatDateTime(r.created_at)}</span>
              </button>
            </li>
          ))}
        </ol>
        {rev && (
          <div className="min-w-0 flex-1">
            <p className="mb-2 font-semibold text-ink">{rev.title}</p>
            <div className="max-h-[60vh] overflow-auto bg-slate-100 p-3" tabIndex={0} role="region" aria-label={rev.title}>
              <DocumentEditor key={rev.id} content={parseDocumentBody(rev.body_json)} lang={lang} mode="document" readOnly />
            </div>
          </div>
        )}
      </div>
    </Dialog>
  );
}

function SaveAsTemplateDialog({ title, body, onClose }: { title: string; body: EditorNode; onClose: () => void }) {
  const { t, lang } = useText();
  const [name, setName] = useState(title);
  const [category, setCategory] = useState<Category>("other");
  const [busy, setBusy] = useState(false);
  const [flash, setFlash] = useState<Flash | null>(null);
  const save = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    try {
      await documents.saveTemplate({ category, locale: lang, name, body_json: JSON.stringify(clearFields(body)) });
      void queryClient.invalidateQueries({ queryKey: keys.templates });
      setFlash({ tone: "success", text: t("templates.saved") });
      setTimeout(onClose, 900);
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("documents.saveAsTemplate")}
      onDismiss={onClose}
      onSubmit={() => void save()}
      testid="save-as-template"
      footer={
        <>
          <Button onClick={onClose}>{t("common.cancel")}</Button>
          <Button type="submit" variant="primary" disabled={busy || !name.trim()} data-testid="save-as-template-save">{t("common.save")}</Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="text-sm text-slate-600">{t("templates.fromDocumentHint")}</p>
        {flash && <Note tone={flash.tone}>{flash.text}</Note>}
        <Field label={t("templates.name")}>
          {(props) => <input {...props} className={inputClass} value={name} onChange={(e) => setName(e.target.value)} data-testid="save-as-template-name" />}
        </Field>
        <Field label={t("templates.category")}>
          {(props) => <select {...props} className={inputClass} value={category} onChange={(e) => setCategory(e.target.value as Category)}>
            {CATEGORIES.map((c) => <option key={c} value={c}>{t("categories." + c)}</option>)}
          </select>}
        </Field>
      </div>
    </Dialog>
  );
}

function Loaded({ stored: initial, archiveId, cases, filter, onBack }: { stored: StoredDocument; archiveId: string; cases: LegalCase[]; filter: string; onBack: () => void }) {
  const { t, lang } = useText();
  const [stored, setStored] = useState(initial);
  const [title, setTitle] = useState(initial.title);
  const [body, setBody] = useState<EditorNode>(() => parseDocumentBody(initial.body_json));
  // The body as the editor writes it when it was loaded or last saved.
  const [baseline, setBaseline] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [flash, setFlash] = useState<Flash | null>(null);
  const [dialog, setDialog] = useState<"versions" | "template" | null>(null);
  const editorRef = useRef<Editor | null>(null);

  const bodyText = JSON.stringify(body);
  const changed = title !== stored.title || (baseline !== null && bodyText !== baseline);
  const state = useRef({ changed, title, bodyText, saving });
  state.current = { changed, title, bodyText, saving };

  /** Saves when there are changes; a failure shows its text and is passed on to the caller. */
  const save = useCallback(async () => {
    const now = state.current;
    if (!now.changed) return;
    if (!now.title.trim()) {
      // The back end refuses a blank title; the same refusal here keeps the body's changes on the page.
      const refusal = blankTitle();
      setFlash({ tone: "error", text: errorText(refusal) });
      throw refusal;
    }
    setSaving(true);
    try {
      const answer = await documents.updateDocument(stored.id, now.title, now.bodyText);
      setStored(answer);
      setBaseline(now.bodyText);
      setFlash({ tone: "success", text: t("documents.saved") });
      archiveChanged(archiveId);
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
      throw err;
    } finally {
      setSaving(false);
    }
  }, [stored.id, archiveId, t]);

  useEffect(() => registerSaveBeforeClose(save), [save]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        void save().catch(() => null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [save]);

  const back = async () => {
    try {
      await save();
    } catch {
      // The page stays with its changes and the error.
      return;
    }
    onBack();
  };

  // Fields still empty show as their names in brackets; the user is told and may export anyway.
  const [unfilled, setUnfilled] = useState<{ format: "pdf" | "docx"; count: number } | null>(null);
  const askExport = (format: "pdf" | "docx") => {
    const count = distinctFields(body).filter((f) => !f.value.trim()).length;
    if (count > 0) setUnfilled({ format, count });
    else void exportAs(format);
  };
  const exportAs = async (format: "pdf" | "docx") => {
    try {
      await save();
      const path = await documents.exportDocument(stored.id, format, lang === "en" ? "en" : "es", exportFileName(state.current.title, format));
      if (path) setFlash({ tone: "success", text: t("documents.exported", { path }) });
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    }
  };

  const refill = async () => {
    const editor = editorRef.current;
    if (!editor) return;
    const values = await loadMergedValues(archiveId, stored.case_id ?? (filter === "all" || filter === "general" ? null : filter), cases, lang);
    const filled = fillFields(editor.getJSON() as EditorNode, values);
    editor.commands.setContent(filled, { emitUpdate: true });
  };

  const keepDefault = async (key: string, label: string, value: string) => {
    try {
      await fields.saveFieldDefault({ key, label, value });
      void queryClient.invalidateQueries({ queryKey: keys.fieldDefaults });
      setFlash({ tone: "success", text: t("defaults.savedFrom", { label }) });
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="document-page">
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" onClick={() => void back()} data-testid="document-back">
          <ArrowLeft aria-hidden className="size-4" />
          {t("documents.back")}
        </Button>
        <input
          className={inputClass + " min-w-48 flex-1 font-medium"}
          value={title}
          aria-label={t("documents.title")}
          aria-invalid={!title.trim() || undefined}
          onChange={(e) => setTitle(e.target.value)}
          data-testid="document-title-input"
        />
        <Button onClick={() => askExport("pdf")} data-testid="document-export-pdf">
          <Download aria-hidden className="size-4" />
          PDF
        </Button>
        <Button onClick={() => askExport("docx")} data-testid="document-export-docx">
          <Download aria-hidden className="size-4" />
          Word
        </Button>
      </div>
      {flash && <Note tone={flash.tone} onClose={() => setFlash(null)} testid="document-note">{flash.text}</Note>}
      <DocumentEditor
        content={body}
        lang={lang}
        mode="document"
        onChange={setBody}
        onReady={(editor) => {
          editorRef.current = editor;
          setBaseline(JSON.stringify(editor.getJSON()));
          setBody(editor.getJSON() as EditorNode);
        }}
        onKeepDefault={(key, label, value) => void keepDefault(key, label, value)}
        toolbarExtra={
          <>
            {/* In the toolbar, which stays in view while the text scrolls. */}
            <Button size="sm" variant="primary" disabled={saving || !changed || !title.trim()} onClick={() => void save().catch(() => null)} data-testid="document-save">
              {saving && <Spinner />}
              {changed ? t("documents.save") : t("documents.savedShort")}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setDialog("versions")} data-testid="document-versions-open">
              <History aria-hidden className="size-4" />
              {t("notes.versions", { count: stored.revision_count })}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setDialog("template")} data-testid="document-save-as-template">
              {t("documents.saveAsTemplate")}
            </Button>
          </>
        }
        panelExtra={
          <Button size="sm" onClick={() => void refill()} data-testid="document-refill">
            {t("editor.refill")}
          </Button>
        }
      />
      {dialog === "versions" && (
        <VersionsDialog
          documentId={stored.id}
          onClose={() => setDialog(null)}
          onRestore={(rev) => {
            setTitle(rev.title);
            editorRef.current?.commands.setContent(parseDocumentBody(rev.body_json), { emitUpdate: true });
            setDialog(null);
            setFlash({ tone: "info", text: t("documents.restored") });
          }}
        />
      )}
      {unfilled && (
        <ConfirmDialog
          question={t("documents.exportUnfilled", { count: unfilled.count })}
          yes={t("documents.exportAnyway")}
          no={t("common.cancel")}
          testid="document-export-unfilled"
          onNo={() => setUnfilled(null)}
          onYes={() => {
            const { format } = unfilled;
            setUnfilled(null);
            void exportAs(format);
          }}
        />
      )}
      {dialog === "template" && <SaveAsTemplateDialog title={title} body={body} onClose={() => setDialog(null)} />}
    </div>
  );
}

export function DocumentPage({ documentId, archiveId, cases, filter, onBack }: { documentId: string; archiveId: string; cases: LegalCase[]; filter: string; onBack: () => void }) {
  const query = useQuery({ queryKey: keys.document(documentId), queryFn: () => documents.getDocument(documentId), gcTime: 0, staleTime: Infinity });
  if (query.error) return <Note tone="error" testid="document-error">{errorText(query.error)}</Note>;
  if (!query.data) return <Spinner />;
  return <Loaded stored={query.data} archiveId={archiveId} cases={cases} filter={filter} onBack={onBack} />;
}
