// Fetching a PDF through the vault address and the rules of drawing its pages.

/** Pages are drawn while within this many pixels above or below the visible part. */
export const NEAR_VIEW_PX = 1200;
/** A drawn page waits for a width change larger than this many pixels ... */
export const REDRAW_MIN_PX = 24;
/** ... or this share of its width, whichever is more. */
export const REDRAW_SHARE = 0.15;
export const MAX_PIXEL_RATIO = 2;
export const MAX_CANVAS_PIXELS = 12_000_000;
export const DRAW_TIMEOUT_MS = 30_000;

class HttpError extends Error {}

/**
 * The whole file: a plain answer is the file; a 206 answer is its first part, followed by
 * range requests from the next offset until the size in its Content-Range is reached.
 */
export async function fetchWhole(url: string, get: typeof fetch = fetch): Promise<Uint8Array> {
  const first = await get(url);
  if (!first.ok) throw new HttpError(`HTTP ${first.status}`);
  if (first.status !== 206) return new Uint8Array(await first.arrayBuffer());
  const total = Number(/\/\s*(\d+)\s*$/.exec(first.headers.get("Content-Range") ?? "")?.[1] ?? NaN);
  if (!Number.isSafeInteger(total)) throw new Error("unknown size");
  const parts: Uint8Array[] = [new Uint8Array(await first.arrayBuffer())];
  let have = parts[0]!.length;
  while (have < total) {
    const next = await get(url, { headers: { Range: `bytes=${have}-` } });
    if (next.status !== 206) throw new HttpError(`HTTP ${next.status}`);
    const part = new Uint8Array(await next.arrayBuffer());
    if (part.length === 0) throw new Error("empty range");
    parts.push(part);
    have += part.length;
  }
  const whole = new Uint8Array(have);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

/** Page box width over page width, times the capped pixel ratio, reduced to the pixel cap. */
export function drawScale(boxWidth: number, page: { width: number; height: number }, pixelRatio: number): number {
  if (page.width <= 0 || page.height <= 0) return 1;
  let scale = (boxWidth / page.width) * Math.min(Math.max(pixelRatio, 1), MAX_PIXEL_RATIO);
  const pixels = page.width * scale * page.height * scale;
  if (pixels > MAX_CANVAS_PIXELS) scale *= Math.sqrt(MAX_CANVAS_PIXELS / pixels);
  return scale;
}

/** Whether a page drawn at one width is drawn again at another. */
export function needsRedraw(drawnWidth: number, width: number): boolean {
  return Math.abs(width - drawnWidth) > Math.max(REDRAW_MIN_PX, REDRAW_SHARE * drawnWidth);
}

/** Whether a box lies within the near-view window of its scrolling container. */
export function nearView(box: { top: number; bottom: number }, view: { top: number; bottom: number }): boolean {
  return box.bottom >= view.top - NEAR_VIEW_PX && box.top <= view.bottom + NEAR_VIEW_PX;
}

/** One drawing at a time per document; a job that has not ended after the time-out is cancelled. */
export class DrawQueue {
  private tail: Promise<unknown> = Promise.resolve();
  run<T>(job: (signal: { cancelled: boolean; onCancel: (fn: () => void) => void }) => Promise<T>, timeoutMs = DRAW_TIMEOUT_MS): Promise<T> {
    const next = this.tail.then(() => {
      const cancels: (() => void)[] = [];
      const signal = { cancelled: false, onCancel: (fn: () => void) => void cancels.push(fn) };
      const timer = setTimeout(() => {
        signal.cancelled = true;
        for (const fn of cancels) fn();
      }, timeoutMs);
      return job(signal).finally(() => clearTimeout(timer));
    });
    this.tail = next.catch(() => undefined);
    return next;
  }
}
