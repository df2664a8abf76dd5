// The search view of the case-law service: its three modes, the form with the jurisdiction and
// case-type pickers, the result list, and the reader or docket view opened from it. Used as the
// top-level research view (no archive) and inside an archive's research tab.
import { Tab, TabGroup, TabList } from "@headlessui/react";
import { useEffect, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Gavel, Landmark, Scale, Search } from "lucide-react";
import { research } from "../api/commands";
import { useAddFiles, type AddNote } from "../attachments/adding";
import { useText } from "../i18n/react";
import { errorCode, errorText, linkErrorText } from "../lib/errors";
import { formatShortDate } from "../lib/format";
import { useFocusReturn } from "../lib/focus";
import { Button, Field, Note, Spinner, inputClass } from "../components/ui";
import type { DocketHit, OpinionHit, UsageReport } from "../api/schemas";
import {
  PUERTO_RICO,
  categoryGroups,
  courtName,
  isDecision,
  isLocalOrder,
  orderedPlaces,
  ordersOf,
  placeName,
  placeState,
  searchParams,
  serviceOrder,
  sortLocally,
  type Order,
  type SearchKind,
  type ServiceOrder,
} from "./model";
import { CaseTypePicker, JurisdictionPicker } from "./Pickers";
import { DecisionReader, DocketView } from "./Reader";
import { TokenForm, UsageLine, loadUsage, settingsKey } from "./Account";
import { filterCase, useDefaultTarget, type ArchiveContext } from "./targets";
import { useSaving } from "./saving";
import { copyText } from "./OpinionBody";

type Mode = SearchKind | "pr";
type Results = { kind: SearchKind; rows: (OpinionHit | DocketHit)[]; count: number | null; next: string | null };
type Opened = { type: "opinion"; hit: OpinionHit } | { type: "docket"; hit: DocketHit };

function ResultRow({ row, onOpen }: { row: OpinionHit | DocketHit; onOpen: () => void }) {
  const { t, lang } = useText();
  const court = courtName({ id: row.court_id, name: row.court }, lang);
  if (isDecision(row)) {
    const cites = [row.citations.join(" · "), row.cite_count > 0 ? t("research.citedBy", { count: row.cite_count }) : ""].filter(Boolean).join(" · ");
    return (
      <li>
        <button type="button" onClick={onOpen} className="flex w-full flex-col gap-1 px-4 py-3 text-left hover:bg-slate-50" data-testid="result-row" data-cluster={row.cluster_id}>
          <span className="font-serif text-[17px] font-semibold text-ink" data-testid="result-title">
            {row.case_name}
          </span>
          <span className="text-sm text-slate-600">
            {[court, row.date_filed ? formatShortDate(row.date_filed, lang) : null, row.docket_number ? `${t("research.docketNo")} ${row.docket_number}` : null]
              .filter(Boolean)
              .join(" · ")}
          </span>
          {cites && <span className="text-xs text-slate-600">{cites}</span>}
          {row.snippet && (
            <span className="qv-snippet text-sm text-slate-700" data-testid="result-snippet">
              …{/* The snippet is the back end's cleaned HTML, in which only mark elements remain. */}
              <span dangerouslySetInnerHTML={{ __html: row.snippet }} />…
            </span>
          )}
        </button>
      </li>
    );
  }
  const free = row.documents.filter((d) => d.available).length;
  return (
    <li>
      <button type="button" onClick={onOpen} className="flex w-full flex-col gap-1 px-4 py-3 text-left hover:bg-slate-50" data-testid="result-row" data-docket={row.docket_id}>
        <span className="font-serif text-[17px] font-semibold text-ink" data-testid="result-title">
          {row.case_name}
        </span>
        <span className="text-sm text-slate-600">
          {[
            court,
            row.docket_number,
            row.date_filed ? t("research.filed", { date: formatShortDate(row.date_filed, lang) }) : null,
            row.date_terminated ? t("research.terminated", { date: formatShortDate(row.date_terminated, lang) }) : null,
          ]
            .filter(Boolean)
            .join(" · ")}
        </span>
        <span className="text-xs text-slate-600">{[t("research.freeFilings", { count: free }), row.nature_of_suit].filter(Boolean).join(" · ")}</span>
      </button>
    </li>
  );
}

/** The files downloaded from the judiciary's page, added to the filter's case as the attachments tab adds them. */
function PuertoRicoImport({ archive, onNote }: { archive: ArchiveContext; onNote: (note: AddNote | null) => void }) {
  const { t } = useText();
  const place = useDefaultTarget(archive).label;
  const adding = useAddFiles({ archiveId: archive.id, caseId: filterCase(archive.filter), place, onNote, onDone: archive.onSaved });
  return (
    <>
      <Button className="self-start" disabled={adding.busy} onClick={() => void adding.pick()} data-testid="pr-import">
        {adding.busy && <Spinner />}
        {t("research.prImport")}
      </Button>
      {adding.dialog}
    </>
  );
}

function PuertoRicoPanel({ archive }: { archive: ArchiveContext | null }) {
  const { t } = useText();
  const [number, setNumber] = useState("");
  const [flash, setFlash] = useState<AddNote | null>(null);
  const open = async () => {
    const n = number.trim();
    try {
      if (n) await copyText(n);
      await research.researchOpenLink("rama_judicial", null);
      setFlash({ tone: "success", text: n ? t("research.prCopied", { number: n }) : t("research.prOpened") });
    } catch (err) {
      setFlash({ tone: "error", text: linkErrorText(err) });
    }
  };
  return (
    <section className="flex flex-col gap-4 rounded-lg border border-slate-200 bg-white p-5" data-testid="pr-panel">
      <div>
        <h2 className="font-serif text-lg font-semibold text-ink">{t("research.prTitle")}</h2>
        <p className="text-sm text-slate-600">{t("research.prIntro")}</p>
      </div>
      <form
        className="flex flex-wrap items-end gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void open();
        }}
      >
        <div className="min-w-64 flex-1">
          <Field label={t("research.prCaseNumber")}>
            {(props) => <input {...props} className={inputClass} placeholder="SJ2024CV00001" value={number} onChange={(e) => setNumber(e.target.value)} data-testid="pr-number" />}
          </Field>
        </div>
        <Button type="submit" variant="primary" data-testid="pr-open">
          <Landmark aria-hidden className="size-4" />
          {t("research.prOpen")}
        </Button>
      </form>
      {flash && (
        <Note tone={flash.tone} testid="pr-note">
          {flash.text}
        </Note>
      )}
      <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-700">
        <li>{t("research.prStep1")}</li>
        <li>{t("research.prStep2")}</li>
        <li>{t("research.prStep3")}</li>
      </ol>
      {archive && <PuertoRicoImport archive={archive} onNote={setFlash} />}
      <p className="text-sm text-slate-600">{t("research.prOpinionsHint")}</p>
    </section>
  );
}

export function ResearchSearch({ archive }: { archive: ArchiveContext | null }) {
  const { t, lang } = useText();
  const [mode, setMode] = useState<Mode>("opinions");
  const [q, setQ] = useState("");
  const [caseName, setCaseName] = useState("");
  const [docketNumber, setDocketNumber] = useState("");
  const [citation, setCitation] = useState("");
  const [filedAfter, setFiledAfter] = useState("");
  const [filedBefore, setFiledBefore] = useState("");
  const [courts, setCourts] = useState<ReadonlySet<string>>(new Set());
  const [courtsTouched, setCourtsTouched] = useState(false);
  const [categories, setCategories] = useState<ReadonlySet<string>>(new Set());
  const [order, setOrder] = useState<Order>("relevance");
  const [lastService, setLastService] = useState<ServiceOrder>("relevance");
  const [results, setResults] = useState<Results | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [needToken, setNeedToken] = useState(false);
  const [stack, setStack] = useState<Opened[]>([]);
  const [usage, setUsage] = useState<UsageReport | null>(null);
  const [usageError, setUsageError] = useState<string | null>(null);
  const [linkError, setLinkError] = useState<string | null>(null);
  const saving = useSaving(archive);
  const returnFocus = useFocusReturn(stack.length === 0);

  const settingsQuery = useQuery({ queryKey: settingsKey, queryFn: () => research.researchSettings() });
  const courtsQuery = useQuery({ queryKey: ["research-courts"], queryFn: () => research.researchCourts(), staleTime: Infinity });
  const categoriesQuery = useQuery({ queryKey: ["research-categories"], queryFn: async () => categoryGroups(await research.researchCategories()), staleTime: Infinity });
  const settings = settingsQuery.data ?? null;
  const places = useMemo(() => orderedPlaces(courtsQuery.data ?? [], lang, t), [courtsQuery.data, lang, t]);
  const courtsAuth = errorCode(courtsQuery.error) === "source_auth";

  // A courts failure for want of a token asks for one, each time it fails so.
  useEffect(() => {
    if (courtsAuth) setNeedToken(true);
  }, [courtsAuth, courtsQuery.errorUpdatedAt]);

  // A Spanish page starts with the Puerto Rico courts chosen, until the user changes the choice.
  useEffect(() => {
    if (!courtsQuery.data || courtsTouched || lang !== "es") return;
    const pr = courtsQuery.data.find((p) => p.key === PUERTO_RICO);
    if (pr) setCourts(new Set(pr.courts.map((c) => c.id)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [courtsQuery.data]);

  const reloadUsage = async () => {
    try {
      setUsage(await loadUsage());
      setUsageError(null);
    } catch (err) {
      setUsageError(errorText(err));
    }
  };
  useEffect(() => {
    if (settings?.has_token) void reloadUsage();
  }, [settings?.has_token]);

  const kind: SearchKind = mode === "recap" ? "recap" : "opinions";
  const run = async (cursor: string | null) => {
    setSearching(true);
    setSearchError(null);
    const form = {
      kind,
      q,
      caseName,
      docketNumber,
      citation,
      courts: [...courts],
      categories: [...categories],
      filedAfter,
      filedBefore,
      order: serviceOrder(order, lastService),
    };
    try {
      const answer = await research.researchSearch(searchParams(form, cursor));
      const rows: (OpinionHit | DocketHit)[] = answer.results;
      setResults((prev) =>
        cursor && prev && prev.kind === answer.kind
          ? { kind: answer.kind, rows: [...prev.rows, ...rows], count: answer.count, next: answer.next }
          : { kind: answer.kind, rows, count: answer.count, next: answer.next },
      );
      setNeedToken(false);
    } catch (err) {
      setSearchError(errorText(err));
      if (errorCode(err) === "source_auth" && !settings?.has_builtin_token) setNeedToken(true);
    } finally {
      setSearching(false);
      if (settings?.has_token) void reloadUsage();
    }
  };

  const chooseOrder = (next: Order) => {
    setOrder(next);
    if (!isLocalOrder(next)) setLastService(next);
  };
  const changeMode = (next: Mode) => {
    setMode(next);
    if (next !== "pr" && !ordersOf(next).includes(order)) chooseOrder("relevance");
  };

  const openCluster = async (id: string) => {
    setLinkError(null);
    try {
      const hit = await research.researchCluster(id);
      setStack((s) => [...s, { type: "opinion", hit }]);
    } catch (err) {
      setLinkError(errorText(err));
    }
  };

  // Chips: each place with all its courts chosen, then the count of the other chosen courts.
  const fullPlaces = places.filter((p) => placeState(p, courts) === "all");
  const inFull = new Set(fullPlaces.flatMap((p) => p.courts.map((c) => c.id)));
  const loose = [...courts].filter((id) => !inFull.has(id)).length;
  const chips = [...fullPlaces.map((p) => placeName(p.key, lang, t)), ...(loose > 0 ? [t("research.courtsSelected", { count: loose })] : [])];
  const categoryNames = (categoriesQuery.data ?? []).flatMap((g) => g.categories).filter((c) => categories.has(c.id)).map((c) => (lang === "en" ? c.en : c.es));

  const showTokenCard = mode !== "pr" && settings && ((!settings.has_token && !settings.has_builtin_token) || needToken);
  const tokenCard = showTokenCard ? (
    <section className="flex flex-col gap-3 rounded-lg border border-amber-200 bg-amber-50/60 p-4" data-testid="token-card">
      <p className="text-sm font-medium text-amber-900">{needToken ? t("research.tokenNeeded") : t("research.tokenSuggested")}</p>
      <TokenForm
        settings={settings}
        onChanged={(next, u) => {
          void settingsQuery.refetch();
          setUsage(u);
          if (next.has_token) {
            setNeedToken(false);
            if (courtsQuery.error) void courtsQuery.refetch();
          }
        }}
      />
    </section>
  ) : null;

  const top = stack[stack.length - 1];
  const back = () => setStack((s) => s.slice(0, -1));
  if (top) {
    return (
      <div className="flex flex-col gap-4" data-testid="research-search">
        {linkError && (
          <Note tone="error" onClose={() => setLinkError(null)}>
            {linkError}
          </Note>
        )}
        {top.type === "opinion" ? (
          <DecisionReader
            key={stack.length + ":" + top.hit.cluster_id}
            hit={top.hit}
            archive={archive}
            saving={saving}
            onBack={back}
            backLabel={t("research.backToResults")}
            onCluster={(id) => void openCluster(id)}
          />
        ) : (
          <DocketView hit={top.hit} archive={archive} saving={saving} onBack={back} />
        )}
      </div>
    );
  }

  const shown = results ? sortLocally(results.rows, order, lang) : [];
  const modes: [Mode, React.ReactNode][] = [
    ["opinions", <Scale aria-hidden className="size-4" key="o" />],
    ["recap", <Gavel aria-hidden className="size-4" key="r" />],
    ["pr", <Landmark aria-hidden className="size-4" key="p" />],
  ];
  return (
    <div className="flex flex-col gap-4" data-testid="research-search">
      {settings?.has_token && usage && <UsageLine usage={usage} />}
      {usageError && <Note tone="error" onClose={() => setUsageError(null)}>{usageError}</Note>}
      <TabGroup selectedIndex={Math.max(0, modes.findIndex(([m]) => m === mode))} onChange={(i: number) => changeMode(modes[i]![0])}>
        <TabList className="flex gap-1 border-b border-slate-200">
        {modes.map(([m, icon]) => (
          <Tab
            key={m}
            data-testid={`mode-${m}`}
            className={"-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm font-medium " + (mode === m ? "border-brand text-brand-dark" : "border-transparent text-slate-600 hover:text-slate-800")}
          >
            {icon}
            {t("research.modes." + m)}
          </Tab>
        ))}
        </TabList>
      </TabGroup>
      {tokenCard}
      {mode === "pr" ? (
        <PuertoRicoPanel archive={archive} />
      ) : (
        <>
          <form
            className="flex flex-col gap-3 rounded-lg border border-slate-200 bg-white p-4"
            data-testid="search-form"
            onSubmit={(e) => {
              e.preventDefault();
              void run(null);
            }}
          >
            <div className="flex gap-2">
              <div className="relative flex-1">
                <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-slate-400" />
                <input
                  className={inputClass + " pl-9"}
                  value={q}
                  onChange={(e) => setQ(e.target.value)}
                  placeholder={t(mode === "recap" ? "research.qPlaceholderRecap" : "research.qPlaceholder")}
                  aria-label={t("research.search")}
                  data-testid="search-q"
                />
              </div>
              <Button type="submit" variant="primary" disabled={searching} data-testid="search-submit">
                {searching && <Spinner />}
                {searching ? t("research.searching") : t("research.search")}
              </Button>
            </div>
            <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
              {mode === "opinions" && categoriesQuery.data && <CaseTypePicker groups={categoriesQuery.data} chosen={categories} onChange={setCategories} />}
              {courtsQuery.data && (
                <JurisdictionPicker
                  places={places}
                  chosen={courts}
                  summary={chips.join(", ")}
                  onChange={(next) => {
                    setCourtsTouched(true);
                    setCourts(next);
                  }}
                />
              )}
              {courtsQuery.isPending && (
                <p className="flex items-center gap-2 text-sm text-slate-600">
                  <Spinner />
                  {t("research.loadingCourts")}
                </p>
              )}
              {courtsQuery.error && (
                <Note tone="error" testid="courts-error">
                  {errorText(courtsQuery.error)}{" "}
                  <Button variant="link" onClick={() => void courtsQuery.refetch()}>
                    {t("research.retry")}
                  </Button>
                </Note>
              )}
            </div>
            <div className="grid grid-cols-2 gap-3 md:grid-cols-3 lg:grid-cols-6">
              <Field label={t("research.order")}>
                {(props) => (
                  <select {...props} className={inputClass} value={order} onChange={(e) => chooseOrder(e.target.value as Order)} data-testid="search-order">
                    {ordersOf(kind).map((o) => (
                      <option key={o} value={o}>
                        {t("research.orders." + o)}
                      </option>
                    ))}
                  </select>
                )}
              </Field>
              <Field label={t("research.docketNumber")}>
                {(props) => <input {...props} className={inputClass} value={docketNumber} onChange={(e) => setDocketNumber(e.target.value)} data-testid="search-docket" />}
              </Field>
              {mode === "opinions" && (
                <Field label={t("research.citation")}>
                  {(props) => <input {...props} className={inputClass} placeholder="2024 TSPR 12" value={citation} onChange={(e) => setCitation(e.target.value)} data-testid="search-citation" />}
                </Field>
              )}
              <Field label={t("research.caseName")}>
                {(props) => <input {...props} className={inputClass} value={caseName} onChange={(e) => setCaseName(e.target.value)} data-testid="search-case-name" />}
              </Field>
              <Field label={t("research.from")}>
                {(props) => <input {...props} type="date" className={inputClass} value={filedAfter} onChange={(e) => setFiledAfter(e.target.value)} data-testid="search-from" />}
              </Field>
              <Field label={t("research.to")}>
                {(props) => <input {...props} type="date" className={inputClass} value={filedBefore} onChange={(e) => setFiledBefore(e.target.value)} data-testid="search-to" />}
              </Field>
            </div>
            {(chips.length > 0 || (mode === "opinions" && categoryNames.length > 0)) && (
              <div className="flex flex-wrap gap-1.5" data-testid="search-chips">
                {[...chips, ...(mode === "opinions" ? categoryNames : [])].map((c) => (
                  <span key={c} className="rounded-full bg-brand-soft px-2.5 py-0.5 text-xs font-medium text-brand-dark" data-testid="search-chip">
                    {c}
                  </span>
                ))}
              </div>
            )}
          </form>
          {searchError && (
            <Note tone="error" testid="search-error">
              {searchError}
            </Note>
          )}
          {results && (
            <section className="flex flex-col gap-2" data-testid="search-results">
              <p className="text-sm text-slate-600" data-testid="result-count">
                {results.count !== null ? t("research.results", { count: results.count }) : t("research.resultsShown", { count: results.rows.length })}
                {isLocalOrder(order) ? " · " + t("research.sortedLocally") : ""}
              </p>
              {results.rows.length === 0 ? (
                <p className="py-6 text-center text-sm text-slate-600" data-testid="no-results">
                  {t("research.noResults")}
                </p>
              ) : (
                <ul className="divide-y divide-slate-100 overflow-hidden rounded-lg border border-slate-200 bg-white">
                  {shown.map((row) => (
                    <ResultRow
                      key={isDecision(row) ? "c" + row.cluster_id : "d" + row.docket_id}
                      row={row}
                      onOpen={() => {
                        returnFocus(`[data-testid="result-row"]` + (isDecision(row) ? `[data-cluster="${CSS.escape(row.cluster_id)}"]` : `[data-docket="${CSS.escape(row.docket_id)}"]`));
                        setStack([isDecision(row) ? { type: "opinion", hit: row } : { type: "docket", hit: row }]);
                      }}
                    />
                  ))}
                </ul>
              )}
              {results.next && (
                <Button className="self-center" disabled={searching} onClick={() => void run(results.next)} data-testid="search-more">
                  {searching && <Spinner />}
                  {t("research.more")}
                </Button>
              )}
            </section>
          )}
        </>
      )}
      <p className="text-xs text-slate-600">{t("research.source")}</p>
    </div>
  );
}
