// The focus around what takes the place of its opener: a view in place of a list (a viewer, a
// reader), whose back button takes the focus when it opens (`autoFocus`) and whose row takes it
// back when the list shows again, and an inline form or question in place of its button.
import { useEffect, useRef, type RefObject } from "react";

/**
 * Call the answer with the selector of the control that opens a view; once `listShown` is true
 * again, that control takes the focus (when it is still there).
 */
export function useFocusReturn(listShown: boolean): (selector: string) => void {
  const target = useRef<string | null>(null);
  useEffect(() => {
    const selector = target.current;
    if (!listShown || !selector) return;
    const frame = requestAnimationFrame(() => {
      target.current = null;
      document.querySelector<HTMLElement>(selector)?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [listShown]);
  return (selector: string) => {
    target.current = selector;
  };
}

/** The selector of the element with this test id and data-id. */
export function rowSelector(testid: string, id: string): string {
  return `[data-testid="${testid}"][data-id="${CSS.escape(id)}"]`;
}

/** Gives the focus to `element` after the next frame, when it is still on the page. */
export function refocus(element: HTMLElement | null) {
  if (!element || element === document.body) return;
  requestAnimationFrame(() => element.isConnected && element.focus());
}

/**
 * Gives the focus back to `target` when `open` (an inline form or question that replaced it)
 * ends, if the focus was lost with it or is still inside `within`.
 */
export function useFocusBack(open: boolean, target: RefObject<HTMLElement | null>, within: RefObject<HTMLElement | null>): void {
  const was = useRef(open);
  useEffect(() => {
    const active = document.activeElement;
    if (was.current && !open && (!active || active === document.body || within.current?.contains(active))) target.current?.focus();
    was.current = open;
  }, [open, target, within]);
}
