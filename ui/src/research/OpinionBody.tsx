// The text of a decision: one tab per opinion, the opinion's HTML as the back end's cleaner made
// it, links that never leave the page, and the quoting bar over a selection inside the text.
import { Tab, TabGroup, TabList } from "@headlessui/react";
import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Copy, Quote as QuoteIcon } from "lucide-react";
import { research } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { refocus } from "../lib/focus";
import { Button, Dialog, Field, Note, Spinner, inputClass } from "../components/ui";
import { opinionLabel, quoteOf, quotePreview } from "./model";

export const opinionKey = (id: string) => ["research-opinion", id] as const;

/** An opinion as the reader knows it before its text is asked: id and kind, maybe the stored text. */
export type OpinionSource = { id: string; kind: string; author?: string | null; html?: string | null };

/** Writes text to the clipboard; false when the web view refuses. */
export async function copyText(value: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch (err) {
    console.warn("clipboard refused", err);
    return false;
  }
}

type Step = [direction: "forward" | "backward", granularity: "character" | "word" | "line" | "lineboundary"];
const CARET_KEYS: Record<string, Step> = {
  ArrowLeft: ["backward", "character"],
  ArrowRight: ["forward", "character"],
  ArrowUp: ["backward", "line"],
  ArrowDown: ["forward", "line"],
  Home: ["backward", "lineboundary"],
  End: ["forward", "lineboundary"],
};

/**
 * Selecting in the text with the keyboard: focused, the text gets a caret at its start; the arrow
 * keys, Home and End move it (by word with Ctrl or Alt), with Shift they select, and Ctrl or Cmd
 * with A selects the whole opinion.
 */
const keyboardSelection = {
  onFocus: (e: React.FocusEvent<HTMLElement>) => {
    const box = e.currentTarget;
    const sel = document.getSelection();
    if (e.target !== box || !sel || (sel.anchorNode && box.contains(sel.anchorNode))) return;
    sel.setBaseAndExtent(box, 0, box, 0);
  },
  onKeyDown: (e: React.KeyboardEvent<HTMLElement>) => {
    const box = e.currentTarget;
    const sel = document.getSelection();
    if (!sel) return;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      sel.selectAllChildren(box);
      return;
    }
    const step = CARET_KEYS[e.key];
    if (!step || e.metaKey) return;
    e.preventDefault();
    if (!sel.anchorNode || !box.contains(sel.anchorNode)) sel.setBaseAndExtent(box, 0, box, 0);
    const byWord = (e.ctrlKey || e.altKey) && step[1] === "character";
    sel.modify(e.shiftKey ? "extend" : "move", step[0], byWord ? "word" : step[1]);
    sel.focusNode?.parentElement?.scrollIntoView({ block: "nearest" });
  },
};

/**
 * The cleaned HTML of one opinion. A click on a link is kept on the page: "#cl-<id>" opens that
 * decision, "#op-<id>" scrolls its element to the middle of the view, any other link does nothing.
 */
function OpinionHtml({ html, onCluster }: { html: string; onCluster?: (id: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const click = (e: React.MouseEvent) => {
    const link = (e.target as Element).closest?.("a");
    if (!link || !box.current?.contains(link)) return;
    e.preventDefault();
    const href = link.getAttribute("href") ?? "";
    const cluster = /^#cl-(\d+)$/.exec(href);
    if (cluster) onCluster?.(cluster[1]!);
    else if (href.startsWith("#op-")) document.getElementById(href.slice(1))?.scrollIntoView({ block: "center" });
  };
  return (
    // The opinion text is the back end's cleaned HTML, shown as it came; no other HTML enters the page.
    <div
      ref={box}
      onClick={click}
      tabIndex={0}
      role="document"
      {...keyboardSelection}
      className="qv-opinion max-w-none rounded text-[15px] leading-relaxed text-ink outline-offset-4 focus-visible:outline-2 focus-visible:outline-brand"
      data-testid="opinion-html"
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

/** The selection inside `box` as a quote, or null. */
function selectionQuote(box: HTMLElement | null): string | null {
  const sel = document.getSelection();
  if (!box || !sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  if (!box.contains(sel.anchorNode) || !box.contains(sel.focusNode)) return null;
  return quoteOf(sel.toString());
}

export function QuoteDialog({ quote, onSave, onClose, children }: { quote: string; onSave: (note: string) => Promise<void>; onClose: () => void; children?: React.ReactNode }) {
  const { t } = useText();
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await onSave(note);
    } catch (err) {
      setError(err instanceof QuoteNeedsCase ? t("research.quoteNeedsCase") : errorText(err));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("research.saveQuote")}
      onDismiss={busy ? null : onClose}
      onSubmit={() => void save()}
      testid="quote-dialog"
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" variant="primary" disabled={busy} data-testid="quote-save">
            {busy && <Spinner />}
            {t("research.saveQuote")}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <blockquote className="max-h-48 overflow-y-auto border-l-4 border-brand/40 bg-slate-50 px-3 py-2 text-sm text-slate-700" data-testid="quote-text">
          {quote}
        </blockquote>
        <Field label={t("research.quoteNote")}>
          {(props) => (
            <textarea {...props} rows={3} className={inputClass} placeholder={t("research.quoteNotePlaceholder")} value={note} onChange={(e) => setNote(e.target.value)} data-testid="quote-note" />
          )}
        </Field>
        {error && (
          <Note tone="error" testid="quote-error">
            {error}
          </Note>
        )}
      </div>
      {children}
    </Dialog>
  );
}

/** Thrown by a quote's save when the decision has no place to be saved (the picker was closed). */
export class QuoteNeedsCase extends Error {
  constructor() {
    super("the decision has no place to be saved");
  }
}

/**
 * The opinions of a decision with their tabs and the quoting bar; `onQuote` saves a quote of the
 * opinion shown (it may first save the decision).
 */
export function OpinionBody({
  opinions,
  onCluster,
  onQuote,
  overlay,
}: {
  opinions: OpinionSource[];
  onCluster?: (id: string) => void;
  /** A dialog of the caller (the case picker): inside the quote dialog while that is open, so that it nests. */
  overlay?: React.ReactNode;
  onQuote: (quote: string, opinionId: string | null, note: string) => Promise<void>;
}) {
  const { t } = useText();
  const [index, setIndex] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [quoting, setQuoting] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  // While the quote dialog is open its field holds the page's selection: the bar keeps the quote,
  // and closing the dialog without saving puts the selection back, so the bar (and its focused
  // button) stays.
  const held = useRef<Range | null>(null);
  const current = opinions[Math.min(index, opinions.length - 1)] ?? null;
  const stored = current?.html != null;
  const text = useQuery({
    queryKey: opinionKey(current?.id ?? ""),
    queryFn: () => research.researchOpinion(current!.id),
    enabled: !!current && !stored,
    staleTime: Infinity,
  });
  const html = stored ? current.html! : (text.data?.html ?? null);
  const author = current?.author ?? text.data?.author ?? null;

  useEffect(() => {
    const follow = () => {
      if (!held.current) setSelected(selectionQuote(box.current));
    };
    document.addEventListener("selectionchange", follow);
    return () => document.removeEventListener("selectionchange", follow);
  }, []);

  if (!current) return <p className="text-sm text-slate-600">{t("research.noText")}</p>;
  const keep = (e: React.MouseEvent) => e.preventDefault(); // the bar's buttons keep the selection
  const startQuote = (quote: string) => {
    const sel = document.getSelection();
    held.current = sel && sel.rangeCount > 0 ? sel.getRangeAt(0).cloneRange() : new Range();
    setQuoting(quote);
  };
  const endQuote = (restore: boolean) => {
    const range = held.current;
    held.current = null;
    const sel = document.getSelection();
    if (sel) {
      sel.removeAllRanges();
      if (restore && range && !range.collapsed) sel.addRange(range);
    }
    setQuoting(null);
  };
  return (
    <div className="flex flex-col gap-3">
      {opinions.length > 1 ? (
        <TabGroup selectedIndex={index} onChange={setIndex}>
          <TabList className="flex flex-wrap gap-1 border-b border-slate-200">
          {opinions.map((o, i) => (
            <Tab
              key={o.id}
              data-testid="opinion-tab"
              className={"-mb-px border-b-2 px-3 py-2 text-sm font-medium " + (i === index ? "border-brand text-brand-dark" : "border-transparent text-slate-600 hover:text-slate-800")}
            >
              {opinionLabel({ kind: o.kind, author: o.author ?? (i === index ? author : null) }, i, t)}
            </Tab>
          ))}
          </TabList>
        </TabGroup>
      ) : (
        author && <p className="text-sm text-slate-600" data-testid="opinion-author">{t("research.author", { name: author })}</p>
      )}
      {text.error && <Note tone="error">{errorText(text.error)}</Note>}
      <div ref={box} role={opinions.length > 1 ? "tabpanel" : undefined} className="rounded-lg border border-slate-200 bg-white px-6 py-5">
        {html === null ? (
          !text.error && (
            <p className="flex items-center gap-2 text-sm text-slate-600">
              <Spinner />
              {t("research.loadingText")}
            </p>
          )
        ) : html.trim() === "" ? (
          <p className="text-sm text-slate-600" data-testid="opinion-no-text">{t("research.noText")}</p>
        ) : (
          <OpinionHtml html={html} onCluster={onCluster} />
        )}
      </div>
      {selected && (
        <div className="sticky bottom-3 z-20 flex flex-wrap items-center gap-3 rounded-lg bg-ink px-4 py-2.5 text-sm text-white shadow-lg" data-testid="quote-bar">
          <QuoteIcon aria-hidden className="size-4 shrink-0 opacity-70" />
          <span className="min-w-0 flex-1 truncate italic" data-testid="quote-preview">
            {quotePreview(selected)}
          </span>
          <Button size="sm" variant="primary" onMouseDown={keep} onClick={() => startQuote(selected)} data-testid="quote-start">
            {t("research.saveQuote")}
          </Button>
          <Button size="sm" onMouseDown={keep} onClick={() => void copyText(selected)} data-testid="quote-copy">
            <Copy aria-hidden className="size-4" />
            {t("research.copyText")}
          </Button>
        </div>
      )}
      {quoting && (
        <QuoteDialog
          quote={quoting}
          onClose={() => endQuote(true)}
          onSave={async (note) => {
            await onQuote(quoting, current.id, note);
            endQuote(false);
            // The bar goes with the selection: the text takes the focus.
            refocus(box.current?.querySelector<HTMLElement>('[data-testid="opinion-html"]') ?? null);
          }}
        >
          {overlay}
        </QuoteDialog>
      )}
      {!quoting && overlay}
    </div>
  );
}
