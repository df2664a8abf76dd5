// Attachment rows, note anchors and the list's search, filters and sorts.
import type { Anchor } from "../api/inputs";
import type { Annotation, Attachment } from "../api/schemas";
import { inPeriod, wordsMatch, type ListPeriod } from "../lib/listing";

export type { Anchor };

export const GROUPS = ["pdf", "image", "video", "audio", "document", "other"] as const;
export type Group = (typeof GROUPS)[number];

/** Its kind, except that a previewable "other" is a document. */
export function displayGroup(row: Pick<Attachment, "kind" | "preview">): Group {
  return row.kind === "other" && row.preview ? "document" : row.kind;
}

export type Period = ListPeriod;
export const PERIODS: Period[] = ["any", "7d", "30d", "year"];
export type Sort = "recent" | "oldest" | "name" | "size";
export const SORTS: Sort[] = ["recent", "oldest", "name", "size"];
export interface ListFilter {
  search: string;
  /** Ids the back end found for the search text. */
  found: ReadonlySet<string>;
  groups: ReadonlySet<Group>;
  withNotes: boolean;
  period: Period;
  sort: Sort;
}

export function visibleRows(rows: Attachment[], f: ListFilter, lang: string, now: number = Date.now()): Attachment[] {
  const shown = rows.filter(
    (r) =>
      (!f.search.trim() || wordsMatch(r.filename, f.search) || f.found.has(r.id)) &&
      (f.groups.size === 0 || f.groups.has(displayGroup(r))) &&
      (!f.withNotes || r.annotation_count > 0) &&
      inPeriod(r.created_at, f.period, now),
  );
  switch (f.sort) {
    case "recent":
      return shown;
    case "oldest":
      return shown.map((r, i) => [r, i] as const).sort(([a, i], [b, j]) => a.created_at.localeCompare(b.created_at) || j - i).map(([r]) => r);
    case "name": {
      const collator = new Intl.Collator(lang, { sensitivity: "base", numeric: true });
      return [...shown].sort((a, b) => collator.compare(a.filename, b.filename));
    }
    case "size":
      return [...shown].sort((a, b) => b.size - a.size);
  }
}

/** Whole-file notes first; PDF areas by page then y; image areas by y then x; times by t; ties by creation. */
export function anchorOrder(a: Pick<Annotation, "anchor" | "created_at">, b: Pick<Annotation, "anchor" | "created_at">): number {
  const rank = (x: Anchor) => ({ file: 0, pdf: 1, region: 2, time: 3 })[x.type];
  const key = (x: Anchor): number[] => {
    switch (x.type) {
      case "file":
        return [];
      case "pdf":
        return [x.page, x.y];
      case "region":
        return [x.y, x.x];
      case "time":
        return [x.t];
    }
  };
  const byType = rank(a.anchor) - rank(b.anchor);
  if (byType) return byType;
  const ka = key(a.anchor);
  const kb = key(b.anchor);
  for (let i = 0; i < ka.length; i++) {
    const d = (ka[i] ?? 0) - (kb[i] ?? 0);
    if (d) return d;
  }
  return a.created_at.localeCompare(b.created_at);
}

/** A moment of a player, in seconds with one decimal. */
export function noteMoment(seconds: number): number {
  return Math.round(Math.max(0, seconds) * 10) / 10;
}

/** mm:ss under one hour, else h:mm:ss. */
export function formatNoteTime(seconds: number): string {
  const whole = Math.floor(Math.max(0, seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** Share of the box an area must exceed in both directions. */
export const MIN_AREA = 0.01;

/**
 * The area between two pointer positions (relative to the box's top left corner), clamped to
 * the box, as fractions; null when it is not larger than the minimum in both directions.
 */
export function dragArea(
  box: { width: number; height: number },
  from: { x: number; y: number },
  to: { x: number; y: number },
): { x: number; y: number; w: number; h: number } | null {
  if (box.width <= 0 || box.height <= 0) return null;
  // Compared in pixels, so that an area of exactly 1 % is not larger through rounding.
  const px = (v: number, size: number) => Math.min(size, Math.max(0, v));
  const [x1, x2] = [px(from.x, box.width), px(to.x, box.width)];
  const [y1, y2] = [px(from.y, box.height), px(to.y, box.height)];
  if (!(Math.abs(x2 - x1) > MIN_AREA * box.width && Math.abs(y2 - y1) > MIN_AREA * box.height)) return null;
  return { x: Math.min(x1, x2) / box.width, y: Math.min(y1, y2) / box.height, w: Math.abs(x2 - x1) / box.width, h: Math.abs(y2 - y1) / box.height };
}
