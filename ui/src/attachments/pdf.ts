// The PDF library, with its worker and data folders served from the embedded page.
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export const PDF_OPTIONS = {
  standardFontDataUrl: "/pdfjs/standard_fonts/",
  cMapUrl: "/pdfjs/cmaps/",
  cMapPacked: true,
  wasmUrl: "/pdfjs/wasm/",
  iccUrl: "/pdfjs/iccs/",
  isEvalSupported: false,
} as const;

export type PdfDocument = pdfjs.PDFDocumentProxy;

export function openPdf(data: Uint8Array): { promise: Promise<PdfDocument>; destroy: () => void } {
  const task = pdfjs.getDocument({ data, ...PDF_OPTIONS });
  return { promise: task.promise, destroy: () => void task.destroy() };
}

export function isCancel(err: unknown): boolean {
  return err instanceof pdfjs.RenderingCancelledException || (err as { name?: string } | null)?.name === "RenderingCancelledException";
}
