// A client chooser for the reports and research views.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { archives } from "../api/commands";
import type { ArchiveSummary } from "../api/schemas";
import { useText } from "../i18n/react";
import { useDebouncedEffect } from "../lib/hooks";
import { inputClass } from "./ui";

export const PICKER_DEBOUNCE_MS = 150;
const MAX_ROWS = 50;

export function ClientPicker({
  value,
  onChange,
  allLabel,
}: {
  value: ArchiveSummary | null;
  onChange: (client: ArchiveSummary | null) => void;
  /** The label of a first row that picks no client; without it "all" is not offered. */
  allLabel?: string;
}) {
  const { t } = useText();
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState<ArchiveSummary[]>([]);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  useDebouncedEffect(
    () => {
      if (!open) return;
      const q = text.trim();
      archives
        .listArchives(q === "" ? null : q, null)
        .then((list) => setRows(list.slice(0, MAX_ROWS)))
        .catch(() => setRows([]));
    },
    [text, open],
    PICKER_DEBOUNCE_MS,
  );

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);

  const items: (ArchiveSummary | null)[] = allLabel ? [null, ...rows] : rows;
  const pick = (item: ArchiveSummary | null) => {
    onChange(item);
    setOpen(false);
  };

  if (value && !open) {
    return (
      <div className="flex items-center gap-2 rounded-md border border-slate-300 bg-white px-3 py-2 text-sm" data-testid="client-picker">
        <button type="button" className="min-w-0 flex-1 truncate text-left" onClick={() => setOpen(true)}>
          {value.display_name}
        </button>
        {allLabel && (
          <button type="button" title={t("clientSearch.clear")} onClick={() => onChange(null)} className="text-slate-500 hover:text-slate-700">
            <X aria-hidden className="size-4" />
          </button>
        )}
      </div>
    );
  }

  return (
    <div ref={box} className="relative" data-testid="client-picker">
      <input
        className={inputClass}
        placeholder={t("clientSearch.placeholder")}
        value={text}
        autoFocus={!!value}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          setText(e.target.value);
          setHighlight(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setHighlight((h) => Math.min(items.length - 1, h + 1));
          else if (e.key === "ArrowUp") setHighlight((h) => Math.max(0, h - 1));
          else if (e.key === "Enter" && items.length > 0) pick(items[highlight] ?? null);
          else if (e.key === "Escape") setOpen(false);
          else return;
          e.preventDefault();
        }}
        data-testid="client-picker-input"
      />
      {open && (
        <ul role="listbox" className="absolute z-30 mt-1 max-h-72 w-full overflow-y-auto rounded-md border border-slate-200 bg-white py-1 shadow-lg">
          {items.length === 0 && <li className="px-3 py-2 text-sm text-slate-600">{t("clientSearch.none")}</li>}
          {items.map((item, i) => (
            <li
              key={item?.id ?? "all"}
              role="option"
              aria-selected={i === highlight}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => pick(item)}
              className={"cursor-pointer px-3 py-1.5 text-sm " + (i === highlight ? "bg-brand-soft text-brand-dark" : "text-ink")}
            >
              {item ? item.display_name : allLabel}
              {item && (item.active_cases ?? 0) > 0 && (
                <span className="ml-2 text-xs text-slate-600">{t("clientSearch.cases", { count: item.active_cases })}</span>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
