// The jurisdiction picker over the court catalogue and the case-type picker over the research
// categories.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useText } from "../i18n/react";
import { inputClass } from "../components/ui";
import type { CourtGroup } from "../api/schemas";
import { courtName, filterPlaces, placeName, placeState, type CategoryGroup } from "./model";

/** A check box that can also show "some": checked when all, mixed when some. */
function TriCheck({ state, onChange, label, testid }: { state: "all" | "some" | "none"; onChange: (on: boolean) => void; label: string; testid?: string }) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === "some";
  }, [state]);
  return (
    <input
      ref={box}
      type="checkbox"
      className="size-4 accent-brand"
      checked={state === "all"}
      onChange={(e) => onChange(e.target.checked)}
      aria-label={label}
      aria-checked={state === "some" ? "mixed" : state === "all"}
      data-testid={testid}
    />
  );
}

/** A labelled panel that opens under its button. */
function Disclosure({ label, hint, summary, children, testid }: { label: string; hint: string; summary: string; children: React.ReactNode; testid: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-1" data-testid={testid}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex items-center justify-between gap-2 rounded-md border border-slate-300 bg-white px-3 py-2 text-left text-sm shadow-xs hover:bg-slate-50"
        data-testid={`${testid}-toggle`}
      >
        <span className="min-w-0">
          <span className="block text-[13px] font-medium text-slate-700">{label}</span>
          <span className="block truncate text-xs text-slate-600">{summary || hint}</span>
        </span>
        <ChevronDown aria-hidden className={"size-4 shrink-0 text-slate-500 transition-transform " + (open ? "rotate-180" : "")} />
      </button>
      {open && <div className="rounded-md border border-slate-200 bg-white p-3 shadow-sm">{children}</div>}
    </div>
  );
}

export function JurisdictionPicker({
  places,
  chosen,
  onChange,
  summary,
}: {
  places: CourtGroup[];
  chosen: ReadonlySet<string>;
  onChange: (next: Set<string>) => void;
  summary: string;
}) {
  const { t, lang } = useText();
  const [filter, setFilter] = useState("");
  const [shown, setShown] = useState<ReadonlySet<string>>(new Set());
  const kept = filterPlaces(places, filter, lang, t);
  const autoOpen = filter.trim() !== "" && kept.length <= 3;
  const setPlace = (place: CourtGroup, on: boolean) => {
    const next = new Set(chosen);
    for (const c of place.courts) {
      if (on) next.add(c.id);
      else next.delete(c.id);
    }
    onChange(next);
  };
  const setCourt = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    onChange(next);
  };
  const toggleShown = (key: string) => {
    const next = new Set(shown);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setShown(next);
  };
  return (
    <Disclosure label={t("research.jurisdiction")} hint={t("research.jurisdictionHint")} summary={summary} testid="jurisdiction">
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2">
          <input className={inputClass} placeholder={t("research.filterPlaces")} aria-label={t("research.filterPlaces")} value={filter} onChange={(e) => setFilter(e.target.value)} data-testid="place-filter" />
          <button type="button" className="shrink-0 text-sm text-brand hover:underline" onClick={() => onChange(new Set())} data-testid="all-jurisdictions">
            {t("research.allJurisdictions")}
          </button>
        </div>
        <ul className="max-h-80 overflow-y-auto pr-1">
          {kept.map((place) => {
            const state = placeState(place, chosen);
            const name = placeName(place.key, lang, t);
            const picked = place.courts.filter((c) => chosen.has(c.id)).length;
            const open = autoOpen || shown.has(place.key);
            return (
              <li key={place.key} className="py-0.5" data-testid="place-row" data-place={place.key}>
                <div className="flex items-center gap-2">
                  <label className="flex min-w-0 flex-1 items-center gap-2 text-sm">
                    <TriCheck state={state} onChange={(on) => setPlace(place, on)} label={name} testid="place-check" />
                    <span className="truncate">
                      {name} <span className="text-slate-600">({state === "some" ? `${picked}/` : ""}{place.courts.length})</span>
                    </span>
                  </label>
                  <button
                    type="button"
                    aria-expanded={open}
                    className="flex shrink-0 items-center gap-0.5 text-xs text-slate-600 hover:text-brand"
                    onClick={() => toggleShown(place.key)}
                    aria-label={`${t("research.showCourts")}: ${name}`}
                    data-testid="place-courts-toggle"
                  >
                    <ChevronRight aria-hidden className={"size-3.5 transition-transform " + (open ? "rotate-90" : "")} />
                    {t("research.showCourts")}
                  </button>
                </div>
                {open && (
                  <ul className="mt-1 mb-2 ml-6 flex flex-col gap-0.5">
                    {place.courts.map((court) => (
                      <li key={court.id}>
                        <label className="flex items-center gap-2 text-sm" data-testid="court-row">
                          <input type="checkbox" className="size-4 accent-brand" checked={chosen.has(court.id)} onChange={(e) => setCourt(court.id, e.target.checked)} data-court={court.id} />
                          <span className="min-w-0 flex-1 truncate">{courtName(court, lang)}</span>
                          <span className="shrink-0 text-xs text-slate-600">
                            {t("research.levels." + court.level)}
                            {!court.in_use ? " · " + t("research.historical") : ""}
                          </span>
                        </label>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </Disclosure>
  );
}

export function CaseTypePicker({
  groups,
  chosen,
  onChange,
}: {
  groups: CategoryGroup[];
  chosen: ReadonlySet<string>;
  onChange: (next: Set<string>) => void;
}) {
  const { t, lang } = useText();
  const nameOf = (x: { es: string; en: string }) => (lang === "en" ? x.en : x.es);
  const names = groups.flatMap((g) => g.categories).filter((c) => chosen.has(c.id)).map(nameOf);
  const setMany = (ids: string[], on: boolean) => {
    const next = new Set(chosen);
    for (const id of ids) {
      if (on) next.add(id);
      else next.delete(id);
    }
    onChange(next);
  };
  return (
    <Disclosure label={t("research.caseType")} hint={t("research.caseTypeHint")} summary={names.join(", ")} testid="case-type">
      <div className="flex flex-col gap-3">
        <div className="flex justify-end">
          <button type="button" className="text-sm text-brand hover:underline" onClick={() => onChange(new Set())} data-testid="case-type-clear">
            {t("research.clear")}
          </button>
        </div>
        <div className="grid max-h-80 grid-cols-1 gap-3 overflow-y-auto sm:grid-cols-2">
          {groups.map((g) => {
            const ids = g.categories.map((c) => c.id);
            const n = ids.filter((id) => chosen.has(id)).length;
            const state = n === 0 ? "none" : n === ids.length ? "all" : "some";
            return (
              <fieldset key={g.id} className="flex flex-col gap-1">
                <legend className="sr-only">{nameOf(g)}</legend>
                <label className="flex items-center gap-2 text-sm font-medium text-ink">
                  <TriCheck state={state} onChange={(on) => setMany(ids, on)} label={nameOf(g)} />
                  {nameOf(g)}
                </label>
                {g.categories.map((c) => (
                  <label key={c.id} className="ml-6 flex items-center gap-2 text-sm text-slate-700">
                    <input type="checkbox" className="size-4 accent-brand" checked={chosen.has(c.id)} onChange={(e) => setMany([c.id], e.target.checked)} data-category={c.id} />
                    {nameOf(c)}
                  </label>
                ))}
              </fieldset>
            );
          })}
        </div>
      </div>
    </Disclosure>
  );
}
