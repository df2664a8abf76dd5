// Long lists render only the rows in and near the view: the rows are measured as they appear and
// the rest of the list is kept as empty space, so thousands of rows cost what a screenful costs.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";

/**
 * The element that scrolls the view around `el`: the nearest one marked `data-scroller` (the main
 * frame's), else the document's. Computed styles cannot tell it: a box that only scrolls across
 * (a wide table's) computes as scrolling down too.
 */
export function scrollParent(el: HTMLElement): HTMLElement {
  const marked = el.closest<HTMLElement>("[data-scroller]");
  return marked ?? (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/**
 * A virtual list of `count` rows of about `estimate` pixels inside whatever scrolls around it.
 * `keep` names rows that stay rendered while out of view (one being edited, say).
 */
export function useWindowedRows<T extends HTMLElement>({
  count,
  estimate,
  overscan = 6,
  keep,
  getKey,
}: {
  count: number;
  estimate: number;
  overscan?: number;
  keep?: readonly number[];
  getKey?: (index: number) => string | number;
}) {
  const listRef = useRef<T | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  // Where the list starts inside the scrolled content: what lies above it may change any render.
  // It runs after every render on purpose; each update is guarded, so it settles.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const parent = scroller ?? scrollParent(list);
    if (parent !== scroller) setScroller(parent);
    const top = list.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop;
    if (Math.abs(top - margin) >= 1) setMargin(top);
  });
  const keepKey = keep?.join(",") ?? "";
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      if (!keep || keep.length === 0) return shown;
      return [...new Set([...shown, ...keep.filter((i) => i >= 0 && i < range.count)])].sort((a, b) => a - b);
    },
    // `keepKey` stands for the content of `keep`, a new array each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [keepKey],
  );
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => estimate,
    overscan,
    scrollMargin: margin,
    rangeExtractor,
    getItemKey: getKey,
    // Before the first measurement: a window's worth of rows, so the first paint has content.
    initialRect: { width: 1280, height: 900 },
  });
  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  // For lists laid out in flow (table rows): the space above the first rendered row and below the last.
  const before = items.length > 0 ? items[0]!.start - margin : 0;
  const after = items.length > 0 ? total - (items[items.length - 1]!.end - margin) : 0;
  return { listRef, virtualizer, items, total, margin, before, after };
}
