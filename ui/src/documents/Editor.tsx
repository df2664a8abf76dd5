// The rich-text editor of documents and templates: toolbar, the sheet and the field panel.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { AlignCenter, AlignJustify, AlignLeft, AlignRight, List, ListOrdered, Minus, Redo2, Undo2 } from "lucide-react";
import { useText } from "../i18n/react";
import { Button, Dialog, Field, inputClass } from "../components/ui";
import { editorExtensions } from "./extensions";
import { FIELD_KEYS, canBeDefault, distinctFields, fieldLabel, type EditorNode } from "./fields";
import { customFieldKey } from "./text";

/** Sets the value of every field with `key`. */
export function setFieldValue(editor: Editor, key: string, value: string): void {
  const { tr } = editor.state;
  editor.state.doc.descendants((node, pos) => {
    if (node.type.name === "placeholder" && node.attrs.key === key) tr.setNodeMarkup(pos, undefined, { ...node.attrs, value });
  });
  if (tr.docChanged) editor.view.dispatch(tr);
}

function ToolButton({ label, pressed, disabled, onRun, children, testid }: { label: string; pressed?: boolean; disabled?: boolean; onRun: () => void; children: ReactNode; testid?: string }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      disabled={disabled}
      data-testid={testid}
      // The editor keeps the focus.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onRun}
      className={
        "inline-flex h-8 min-w-8 items-center justify-center rounded px-1.5 text-sm font-semibold disabled:opacity-40 " +
        (pressed ? "bg-brand/15 text-brand-dark" : "text-slate-700 hover:bg-slate-100")
      }
    >
      {children}
    </button>
  );
}

function Toolbar({ editor, lang, extra }: { editor: Editor; lang: string; extra?: ReactNode }) {
  const { t } = useText();
  const [customOpen, setCustomOpen] = useState(false);
  // The editor's focus after the custom-field dialog; dropped when the dialog opens again before it lands.
  const refocus = useRef(0);
  const openCustom = () => {
    cancelAnimationFrame(refocus.current);
    refocus.current = 0;
    setCustomOpen(true);
  };
  const [customName, setCustomName] = useState("");
  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      underline: e.isActive("underline"),
      h1: e.isActive("heading", { level: 1 }),
      h2: e.isActive("heading", { level: 2 }),
      bullets: e.isActive("bulletList"),
      numbered: e.isActive("orderedList"),
      left: e.isActive({ textAlign: "left" }),
      center: e.isActive({ textAlign: "center" }),
      right: e.isActive({ textAlign: "right" }),
      justify: !e.isActive({ textAlign: "left" }) && !e.isActive({ textAlign: "center" }) && !e.isActive({ textAlign: "right" }),
      undo: e.can().undo(),
      redo: e.can().redo(),
    }),
  });
  const insertField = (key: string, label: string) => {
    editor.chain().focus().insertContent({ type: "placeholder", attrs: { key, label, value: "" } }).run();
  };
  const chain = () => editor.chain().focus();
  return (
    <div className="sticky top-0 z-10 flex flex-wrap items-center gap-0.5 border-b border-slate-200 bg-white px-2 py-1.5" role="toolbar" aria-label={t("editor.fields")} data-testid="editor-toolbar">
      <ToolButton label={t("editor.bold")} pressed={state.bold} onRun={() => chain().toggleBold().run()}>B</ToolButton>
      <ToolButton label={t("editor.italic")} pressed={state.italic} onRun={() => chain().toggleItalic().run()}><i>I</i></ToolButton>
      <ToolButton label={t("editor.underline")} pressed={state.underline} onRun={() => chain().toggleUnderline().run()}><u>U</u></ToolButton>
      <span className="mx-1 h-5 w-px bg-slate-200" />
      <ToolButton label={"H1 · " + t("editor.title")} pressed={state.h1} onRun={() => chain().toggleHeading({ level: 1 }).run()}>H1</ToolButton>
      <ToolButton label={"H2 · " + t("editor.subtitle")} pressed={state.h2} onRun={() => chain().toggleHeading({ level: 2 }).run()}>H2</ToolButton>
      <ToolButton label={t("editor.bullets")} pressed={state.bullets} onRun={() => chain().toggleBulletList().run()}><List aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.numbered")} pressed={state.numbered} onRun={() => chain().toggleOrderedList().run()}><ListOrdered aria-hidden className="size-4" /></ToolButton>
      <span className="mx-1 h-5 w-px bg-slate-200" />
      <ToolButton label={t("editor.alignLeft")} pressed={state.left} onRun={() => chain().setTextAlign("left").run()}><AlignLeft aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.alignCenter")} pressed={state.center} onRun={() => chain().setTextAlign("center").run()}><AlignCenter aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.alignRight")} pressed={state.right} onRun={() => chain().setTextAlign("right").run()}><AlignRight aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.justify")} pressed={state.justify} onRun={() => chain().setTextAlign("justify").run()}><AlignJustify aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.rule")} onRun={() => chain().setHorizontalRule().run()}><Minus aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.undo")} disabled={!state.undo} onRun={() => chain().undo().run()}><Undo2 aria-hidden className="size-4" /></ToolButton>
      <ToolButton label={t("editor.redo")} disabled={!state.redo} onRun={() => chain().redo().run()}><Redo2 aria-hidden className="size-4" /></ToolButton>
      <Menu>
        <MenuButton
          onMouseDown={(e: React.MouseEvent) => e.preventDefault()}
          className="ml-1 rounded px-2 py-1 text-sm font-medium text-brand-dark hover:bg-slate-100"
          data-testid="editor-insert-field"
        >
          {"＋ " + t("editor.insertField")}
        </MenuButton>
        <MenuItems anchor="bottom start" className="z-50 max-h-80 w-64 overflow-y-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-900/10 focus:outline-none">
          {FIELD_KEYS.map((key) => (
            <MenuItem key={key}>
              <button type="button" className="block w-full px-3 py-1.5 text-left data-focus:bg-slate-100" onClick={() => insertField(key, fieldLabel(key, lang))} data-testid={`field-option-${key}`}>
                {fieldLabel(key, lang)}
              </button>
            </MenuItem>
          ))}
          <MenuItem>
            <button type="button" className="block w-full border-t border-slate-100 px-3 py-1.5 text-left font-medium data-focus:bg-slate-100" onClick={openCustom} data-testid="field-option-custom">
              {t("editor.customField")}
            </button>
          </MenuItem>
        </MenuItems>
      </Menu>
      {extra && <div className="ml-auto flex items-center gap-1">{extra}</div>}
      {customOpen && (
        <Dialog
          title={t("editor.customField")}
          testid="custom-field-dialog"
          onDismiss={() => setCustomOpen(false)}
          onSubmit={() => {
            const key = customFieldKey(customName);
            const label = customName.trim();
            setCustomName("");
            setCustomOpen(false);
            if (!key) return;
            // Inserted at once at the kept selection, so that nothing pressed meanwhile can lose it; the
            // editor takes the focus after the dialog has given it back.
            editor.chain().insertContent({ type: "placeholder", attrs: { key, label, value: "" } }).run();
            refocus.current = requestAnimationFrame(() => {
              refocus.current = 0;
              editor.view.focus();
            });
          }}
          footer={<Button type="submit" variant="primary" data-testid="custom-field-insert">{t("editor.insert")}</Button>}
        >
          <Field label={t("editor.customFieldName")}>
            {(props) => <input {...props} className={inputClass} value={customName} onChange={(e) => setCustomName(e.target.value)} data-testid="custom-field-name" />}
          </Field>
        </Dialog>
      )}
    </div>
  );
}

function FieldPanel({ editor, doc, mode, onKeepDefault, focusKey }: { editor: Editor; doc: EditorNode; mode: "document" | "template"; onKeepDefault?: (key: string, label: string, value: string) => void; focusKey: { key: string; n: number } | null }) {
  const { t } = useText();
  const entries = distinctFields(doc);
  const missing = entries.filter((e) => !e.value.trim()).length;
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!focusKey) return;
    box.current?.querySelector<HTMLInputElement>(`input[data-key="${CSS.escape(focusKey.key)}"]`)?.focus();
  }, [focusKey]);
  return (
    <aside ref={box} className="flex w-full flex-col gap-2" aria-label={t("editor.fields")} data-testid="field-panel">
      <h2 className="text-sm font-semibold text-ink">{t("editor.fields")}</h2>
      {entries.length === 0 && <p className="text-sm text-slate-600">{t("editor.noFields")}</p>}
      {entries.length > 0 && mode === "document" && (
        <p className={"text-sm " + (missing ? "text-amber-800" : "text-emerald-700")} data-testid="field-summary">
          {missing ? t("editor.missing", { count: missing }) : t("editor.allFilled")}
        </p>
      )}
      <ul className="flex flex-col gap-2">
        {entries.map((entry) => (
          <li key={entry.key} data-testid="field-entry">
            {mode === "template" ? (
              <p className="text-sm">
                <span className="font-medium text-ink">{entry.label}</span> <code className="text-xs text-slate-600">{entry.key}</code>
              </p>
            ) : (
              <label className="flex flex-col gap-1 text-xs font-medium text-slate-700">
                {entry.label}
                <input
                  data-key={entry.key}
                  className={inputClass + (entry.value.trim() ? "" : " bg-amber-50")}
                  value={entry.value}
                  onChange={(e) => setFieldValue(editor, entry.key, e.target.value)}
                  data-testid={`field-input-${entry.key}`}
                />
                {onKeepDefault && canBeDefault(entry.key) && entry.value.trim() && (
                  <Button variant="link" size="sm" className="self-start" onClick={() => onKeepDefault(entry.key, entry.label, entry.value)}>
                    {t("defaults.useAlways")}
                  </Button>
                )}
              </label>
            )}
          </li>
        ))}
      </ul>
    </aside>
  );
}

export interface EditorHandle {
  editor: Editor;
}

export function DocumentEditor({
  content,
  lang,
  mode,
  onChange,
  onReady,
  onKeepDefault,
  toolbarExtra,
  panelExtra,
  readOnly = false,
}: {
  content: EditorNode;
  lang: string;
  mode: "document" | "template";
  onChange?: (doc: EditorNode) => void;
  onReady?: (editor: Editor) => void;
  onKeepDefault?: (key: string, label: string, value: string) => void;
  toolbarExtra?: ReactNode;
  panelExtra?: ReactNode;
  readOnly?: boolean;
}) {
  const { t } = useText();
  const [doc, setDoc] = useState<EditorNode>(content);
  const [focusKey, setFocusKey] = useState<{ key: string; n: number } | null>(null);
  const change = useRef(onChange);
  change.current = onChange;
  const editor = useEditor({
    extensions: editorExtensions(),
    content,
    editable: !readOnly,
    editorProps: {
      attributes: { class: "qv-sheet", spellcheck: "true", "aria-label": t("documents.title"), "data-testid": "editor-sheet" },
      handleClickOn: (_view, _pos, node) => {
        if (node.type.name !== "placeholder") return false;
        setFocusKey((prev) => ({ key: String(node.attrs.key), n: (prev?.n ?? 0) + 1 }));
        return false;
      },
    },
    onUpdate: ({ editor: e }) => {
      const json = e.getJSON() as EditorNode;
      setDoc(json);
      change.current?.(json);
    },
  });
  useEffect(() => {
    if (editor) onReady?.(editor);
    // Only once the editor exists.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor]);
  if (readOnly) return <EditorContent editor={editor} className="qv-sheet-frame" />;
  return (
    // The panel sits beside the sheet whenever the editor's own box is wide enough, as it is in the
    // smallest window; the sheet then narrows within its column.
    <div className="@container" data-testid="document-editor">
      <div className="flex flex-col gap-4 @3xl:flex-row @3xl:items-start">
        <div className="min-w-0 flex-1 overflow-clip rounded-lg border border-slate-200 bg-slate-100">
          {editor && <Toolbar editor={editor} lang={lang} extra={toolbarExtra} />}
          <div className="overflow-x-auto p-4">
            <EditorContent editor={editor} className="qv-sheet-frame" />
          </div>
        </div>
        {editor && (
          <div className="flex w-full shrink-0 flex-col gap-3 @3xl:w-56 @4xl:w-72">
            <FieldPanel editor={editor} doc={doc} mode={mode} onKeepDefault={onKeepDefault} focusKey={focusKey} />
            {panelExtra}
          </div>
        )}
      </div>
    </div>
  );
}
