// The PDF library, with its worker and data folders served from the embedded page.
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import workerUrl from "pdfjs-dist/legacy/build/pdf.worker.min.mjs?url";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

type DataKind = "cMapUrl" | "standardFontDataUrl" | "wasmUrl";

/**
 * The character maps, standard fonts and decoders the library asks for, read from the page's
 * own modules (`<folder><file>.js`, the file's bytes in Base64). The page's policy lets scripts
 * load from its origin but fetches reach only the ipc and vault addresses, so the library's
 * own fetch of these files is refused in the window.
 */
export class EmbeddedDataFactory {
  private readonly folders: Record<DataKind, string | null>;

  constructor({ cMapUrl = null, standardFontDataUrl = null, wasmUrl = null }: Partial<Record<DataKind, string | null>>) {
    this.folders = { cMapUrl, standardFontDataUrl, wasmUrl };
  }

  async fetch({ kind, filename }: { kind: DataKind; filename: string }): Promise<Uint8Array> {
    const folder = this.folders[kind];
    if (!folder) throw new Error(`no folder for ${kind}`);
    const url = `${folder}${filename}.js`;
    try {
      const data: { default: string } = await import(/* @vite-ignore */ url);
      return base64Bytes(data.default);
    } catch (err) {
      throw new Error(`Unable to load ${url}: ${err instanceof Error ? err.message : String(err)}`, { cause: err });
    }
  }
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export const PDF_OPTIONS = {
  standardFontDataUrl: "/pdfjs/standard_fonts/",
  cMapUrl: "/pdfjs/cmaps/",
  cMapPacked: true,
  wasmUrl: "/pdfjs/wasm/",
  iccUrl: "/pdfjs/iccs/",
  BinaryDataFactory: EmbeddedDataFactory,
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
