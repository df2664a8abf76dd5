// The move or copy menu of a row of the documents, attachments and research lists: "move to" every
// case but the item's own, then "copy to" every case, "general" first.
import { Menu, MenuButton, MenuItem, MenuItems, MenuSection, MenuHeading } from "@headlessui/react";
import { MoreHorizontal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import type { LegalCase } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { caseLabel } from "./CaseBar";

export type MoveCopyFlash = { tone: "success" | "error"; text: string };
type Target = { id: string | null; label: string };

export function useCaseTargets(cases: LegalCase[]): Target[] {
  const { t } = useText();
  return [{ id: null, label: t("cases.general") }, ...cases.map((c) => ({ id: c.id as string | null, label: caseLabel(c) }))];
}

const MENU_WIDTH = 256;
const EDGE = 8;
const GAP = 4;
const ROOM_MARGIN = 12;
const ROOM_NEEDED = 240;

export type MenuPlace = { left: number; maxHeight: number } & ({ top: number } | { bottom: number });

/**
 * Where the menu goes for its button and its full height in a window of this size: right-aligned with
 * the button and kept inside the window, below the button when the room there fits the menu (or 240
 * pixels of it) or is not smaller than the room above, else above; never taller than its room.
 */
export function placeMenu(button: Pick<DOMRect, "top" | "bottom" | "right">, height: number, window: { width: number; height: number }): MenuPlace {
  const left = Math.max(EDGE, Math.min(button.right - MENU_WIDTH, window.width - EDGE - MENU_WIDTH));
  const below = window.height - button.bottom - ROOM_MARGIN;
  const above = button.top - ROOM_MARGIN;
  if (below >= Math.min(height, ROOM_NEEDED) || below >= above) return { left, top: button.bottom + GAP, maxHeight: Math.max(0, below) };
  return { left, bottom: window.height - button.top + GAP, maxHeight: Math.max(0, above) };
}

/** The open menu, placed by its button; a scroll outside it or a window resize closes it. */
function PlacedItems({ button, close, children }: { button: RefObject<HTMLButtonElement | null>; close: () => void; children: ReactNode }) {
  // The portal mounts the element after this component, so it is kept as state to measure once it is there;
  // until then it is transparent but focusable, as the menu gives it the focus on opening.
  const [items, setItems] = useState<HTMLElement | null>(null);
  const [place, setPlace] = useState<MenuPlace | null>(null);
  useLayoutEffect(() => {
    const at = button.current?.getBoundingClientRect();
    if (items && at) setPlace(placeMenu(at, items.scrollHeight, { width: window.innerWidth, height: window.innerHeight }));
  }, [button, items]);
  useEffect(() => {
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && items?.contains(e.target))) close();
    };
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", close);
    };
  }, [close, items]);
  const style: CSSProperties = place ? { position: "fixed", ...place } : { position: "fixed", left: 0, top: 0, opacity: 0 };
  return (
    <MenuItems
      ref={setItems}
      portal
      modal={false}
      style={style}
      className="z-50 w-64 overflow-y-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-900/10 focus:outline-none"
      data-testid="move-copy-menu"
    >
      {children}
    </MenuItems>
  );
}

export function MoveCopyMenu({
  title,
  caseId,
  cases,
  move,
  copy,
  onDone,
  testid,
}: {
  title: string;
  caseId: string | null | undefined;
  cases: LegalCase[];
  move: (target: string | null) => Promise<unknown>;
  copy: (target: string | null) => Promise<unknown>;
  onDone: (flash: MoveCopyFlash) => void;
  testid: string;
}) {
  const { t } = useText();
  const targets = useCaseTargets(cases);
  const run = async (kind: "move" | "copy", target: Target) => {
    try {
      await (kind === "move" ? move(target.id) : copy(target.id));
      onDone({ tone: "success", text: t(kind === "move" ? "cases.moved" : "cases.copied", { title, target: target.label }) });
    } catch (err) {
      onDone({ tone: "error", text: errorText(err) });
    }
  };
  const item = "block w-full truncate px-3 py-1.5 text-left data-focus:bg-slate-100";
  const heading = "px-3 pt-2 pb-1 text-xs font-semibold uppercase tracking-wider text-slate-600";
  const label = t("cases.moveTo") + " / " + t("cases.copyTo");
  const button = useRef<HTMLButtonElement | null>(null);
  return (
    <Menu>
      {({ open, close }) => (
        <>
          <MenuButton ref={button} className="rounded p-1.5 text-slate-600 hover:bg-slate-100" aria-label={label + ": " + title} title={label} data-testid={testid}>
            <MoreHorizontal aria-hidden className="size-4" />
          </MenuButton>
          {open && (
            <PlacedItems button={button} close={close}>
              <MenuSection>
                <MenuHeading className={heading}>{t("cases.moveTo")}</MenuHeading>
                {targets.filter((target) => target.id !== (caseId ?? null)).map((target) => (
                  <MenuItem key={"m" + String(target.id)}>
                    <button type="button" className={item} onClick={() => void run("move", target)} data-testid="move-target">{target.label}</button>
                  </MenuItem>
                ))}
              </MenuSection>
              <MenuSection>
                <MenuHeading className={heading}>{t("cases.copyTo")}</MenuHeading>
                {targets.map((target) => (
                  <MenuItem key={"c" + String(target.id)}>
                    <button type="button" className={item} onClick={() => void run("copy", target)} data-testid="copy-target">{target.label}</button>
                  </MenuItem>
                ))}
              </MenuSection>
            </PlacedItems>
          )}
        </>
      )}
    </Menu>
  );
}
