// The focus around a view that takes the place of a list (a viewer, a reader): the view's back
// button takes the focus when it opens (`autoFocus`), and when the list is shown again the row's
// control that opened the view takes it back.
import { useEffect, useRef } from "react";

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
