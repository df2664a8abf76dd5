// The PDF viewer: the file fetched whole through its vault address, each page in a box of its own
// aspect ratio, drawn one at a time only while near the visible part.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useText } from "../i18n/react";
import { Button, Note, Spinner } from "../components/ui";
import { isCancel, openPdf, type PdfDocument } from "./pdf";
import { DrawQueue, drawScale, fetchWhole, nearView, needsRedraw } from "./pdfRules";

type PageSize = { width: number; height: number };

function PdfPage({
  doc,
  queue,
  n,
  total,
  size,
  scroller,
  layer,
  scrollTo,
}: {
  doc: PdfDocument;
  queue: DrawQueue;
  n: number;
  total: number;
  size: PageSize;
  scroller: HTMLElement | null;
  layer: ReactNode;
  scrollTo: number;
}) {
  const { t } = useText();
  const box = useRef<HTMLDivElement>(null);
  const holder = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [width, setWidth] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const drawn = useRef<{ width: number } | null>(null);

  // Whether the page is near the visible part, and its width.
  useEffect(() => {
    const el = box.current;
    if (!el || !scroller) return;
    const check = () => {
      const r = el.getBoundingClientRect();
      const v = scroller.getBoundingClientRect();
      setNear(nearView({ top: r.top, bottom: r.bottom }, { top: v.top, bottom: v.bottom }));
      setWidth((w) => (drawn.current && !needsRedraw(drawn.current.width, r.width) ? w : r.width));
    };
    check();
    scroller.addEventListener("scroll", check, { passive: true });
    const resize = new ResizeObserver(check);
    resize.observe(el);
    return () => {
      scroller.removeEventListener("scroll", check);
      resize.disconnect();
    };
  }, [scroller]);

  useEffect(() => {
    if (scrollTo > 0) box.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [scrollTo]);

  useEffect(() => {
    const target = holder.current;
    if (!near || !target || width <= 0) {
      // A page leaving the range drops its canvas.
      if (target) target.replaceChildren();
      drawn.current = null;
      return;
    }
    let stop: (() => void) | null = null;
    let gone = false;
    queue
      .run(async (signal) => {
        if (gone) return;
        const page = await doc.getPage(n);
        const scale = drawScale(width, size, window.devicePixelRatio || 1);
        const viewport = page.getViewport({ scale });
        const canvas = document.createElement("canvas");
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        canvas.className = "block size-full";
        const task = page.render({ canvas, viewport });
        stop = () => task.cancel();
        let timedOut = false;
        signal.onCancel(() => {
          timedOut = true;
          task.cancel();
        });
        try {
          await task.promise;
        } catch (err) {
          if (timedOut) throw new Error("timed out", { cause: err });
          throw err;
        }
        if (gone) return;
        target.replaceChildren(canvas);
        drawn.current = { width };
        setError(null);
      })
      .catch((err: unknown) => {
        if (!gone && !isCancel(err)) setError(err instanceof Error ? err.message : String(err));
      });
    return () => {
      gone = true;
      stop?.();
    };
  }, [near, width, doc, n, queue, size]);

  return (
    <div
      ref={box}
      role="group"
      aria-label={t("attachments.page", { n, total })}
      className="relative w-full bg-white shadow ring-1 ring-slate-200"
      style={{ aspectRatio: `${size.width} / ${size.height}` }}
      data-testid="pdf-page"
      data-page={n}
    >
      <div ref={holder} className="absolute inset-0" data-testid="pdf-canvas" />
      {error && (
        <div className="absolute inset-x-2 top-2">
          <Note tone="error">{t("attachments.pageError", { message: error })}</Note>
        </div>
      )}
      {layer}
    </div>
  );
}

export function PdfView({
  url,
  layer,
  focusPage,
}: {
  url: string;
  /** The area layer of a page. */
  layer: (page: number) => ReactNode;
  /** A page to scroll to, with a counter that changes at each request. */
  focusPage: { page: number; seq: number } | null;
}) {
  const { t } = useText();
  const [state, setState] = useState<{ doc: PdfDocument; sizes: PageSize[] } | { error: string } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const queue = useMemo(() => new DrawQueue(), []);

  useEffect(() => {
    let gone = false;
    let destroy = () => {};
    setState(null);
    (async () => {
      try {
        const bytes = await fetchWhole(url);
        if (gone) return;
        const opened = openPdf(bytes);
        destroy = opened.destroy;
        const doc = await opened.promise;
        const sizes: PageSize[] = [];
        for (let i = 1; i <= doc.numPages; i++) {
          const v = (await doc.getPage(i)).getViewport({ scale: 1 });
          sizes.push({ width: v.width, height: v.height });
        }
        if (!gone) setState({ doc, sizes });
      } catch (err) {
        if (!gone) setState({ error: err instanceof Error ? err.message : String(err) });
      }
    })();
    return () => {
      gone = true;
      destroy();
    };
  }, [url, attempt]);

  const retry = useCallback(() => setAttempt((a) => a + 1), []);

  if (!state) return <Spinner className="m-8 size-6" />;
  if ("error" in state)
    return (
      <Note tone="error" testid="pdf-error">
        {t("attachments.cannotPreview", { message: state.error })}{" "}
        <Button variant="link" onClick={retry}>
          {t("common.retry")}
        </Button>
      </Note>
    );
  return (
    <div ref={setScroller} className="flex max-h-[75vh] flex-col gap-4 overflow-y-auto bg-slate-100 p-4" data-testid="pdf-view" data-pages={state.sizes.length}>
      {state.sizes.map((size, i) => (
        <PdfPage
          key={i}
          doc={state.doc}
          queue={queue}
          n={i + 1}
          total={state.sizes.length}
          size={size}
          scroller={scroller}
          layer={layer(i + 1)}
          scrollTo={focusPage?.page === i + 1 ? focusPage.seq : 0}
        />
      ))}
    </div>
  );
}
