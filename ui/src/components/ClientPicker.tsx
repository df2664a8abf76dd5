// A client chooser for the reports and research views (a Headless UI combobox: arrows move the
// highlighted row, Enter picks it, Escape or a press outside closes the list).
import { useState } from "react";
import { Combobox, ComboboxInput, ComboboxOption, ComboboxOptions } from "@headlessui/react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { archives } from "../api/commands";
import type { ArchiveSummary } from "../api/schemas";
import { useText } from "../i18n/react";
import { useDebouncedEffect } from "../lib/hooks";
import { keys } from "../lib/query";
import { inputClass } from "./ui";

export const PICKER_DEBOUNCE_MS = 150;
const MAX_ROWS = 50;
/** The row that picks no client. */
const ALL = "all" as const;
type Item = ArchiveSummary | typeof ALL;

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
  const [editing, setEditing] = useState(false);
  const [focused, setFocused] = useState(false);
  const [asked, setAsked] = useState<string | null | undefined>(undefined);
  // Once the box has had the focus, the list follows the text 150 ms after the last keystroke.
  useDebouncedEffect(
    () => {
      if (!focused) return;
      const q = text.trim();
      setAsked(q === "" ? null : q);
    },
    [text, focused],
    PICKER_DEBOUNCE_MS,
  );
  const rows = useQuery({
    queryKey: keys.archiveList(asked ?? null, null),
    queryFn: () => archives.listArchives(asked ?? null, null),
    enabled: asked !== undefined,
    placeholderData: keepPreviousData,
    select: (list) => list.slice(0, MAX_ROWS),
  });
  const items: Item[] = [...(allLabel ? [ALL] : []), ...(rows.data ?? [])];

  const pick = (item: Item | null) => {
    if (item === null) return;
    onChange(item === ALL ? null : item);
    setEditing(false);
    setText("");
  };

  if (value && !editing) {
    return (
      <div className="flex items-center gap-2 rounded-md border border-slate-300 bg-white px-3 py-2 text-sm" data-testid="client-picker">
        <button type="button" className="min-w-0 flex-1 truncate text-left" onClick={() => setEditing(true)}>
          {value.display_name}
        </button>
        {allLabel && (
          <button
            type="button"
            title={t("clientSearch.clear")}
            aria-label={t("clientSearch.clear")}
            onClick={() => onChange(null)}
            className="text-slate-500 hover:text-slate-700"
          >
            <X aria-hidden className="size-4" />
          </button>
        )}
      </div>
    );
  }

  return (
    <Combobox<Item | null> value={null} onChange={pick} immediate>
      <div className="relative" data-testid="client-picker">
        <ComboboxInput
          className={inputClass}
          placeholder={t("clientSearch.placeholder")}
          aria-label={t("clientSearch.placeholder")}
          autoFocus={!!value}
          value={text}
          onFocus={() => setFocused(true)}
          onChange={(e) => setText(e.target.value)}
          data-testid="client-picker-input"
        />
        {/* Anchored in a layer of its own, so that a dialog's scrolling body does not clip it. */}
        <ComboboxOptions
          anchor={{ to: "bottom start", gap: 4 }}
          className="z-50 max-h-72 w-(--input-width) overflow-y-auto rounded-md border border-slate-200 bg-white py-1 shadow-lg [--anchor-max-height:18rem] empty:invisible"
        >
          {items.length === 0 && rows.isFetched && <div className="px-3 py-2 text-sm text-slate-600">{t("clientSearch.none")}</div>}
          {items.map((item) => (
            <ComboboxOption
              key={item === ALL ? ALL : item.id}
              value={item}
              className="cursor-pointer px-3 py-1.5 text-sm text-ink data-focus:bg-brand-soft data-focus:text-brand-dark"
              data-testid="client-picker-option"
            >
              {item === ALL ? allLabel : item.display_name}
              {item !== ALL && (item.active_cases ?? 0) > 0 && (
                <span className="ml-2 text-xs text-slate-600">{t("clientSearch.cases", { count: item.active_cases })}</span>
              )}
            </ComboboxOption>
          ))}
        </ComboboxOptions>
      </div>
    </Combobox>
  );
}
