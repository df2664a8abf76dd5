// An open archive: header with the running work session, the case bar and six tabs.
import { useCallback, useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Tab, TabGroup, TabList, TabPanel, TabPanels } from "@headlessui/react";
import { FileText, FolderOutput, Paperclip, Scale, StickyNote, Timer } from "lucide-react";
import { archives, cases as casesApi } from "../api/commands";
import type { CurrentSession, LegalCase, PendingFiles } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { exportDoneText, runExport } from "../lib/exportNote";
import { formatClock } from "../lib/format";
import { useInterval } from "../lib/hooks";
import { archiveChanged, keys, queryClient } from "../lib/query";
import { Button, Note } from "../components/ui";
import { ArchivePhoto } from "../home/ArchivePhoto";
import { CaseBar } from "./CaseBar";
import { DetailsTab } from "./DetailsTab";
import { HistoryTab } from "./HistoryTab";
import { AttachmentsTab } from "../attachments/AttachmentsTab";
import { onFilesDropped } from "../lib/events";
import { DraftsProvider } from "../lib/drafts";
import { saveAllBeforeClose } from "../lib/page";
import { NotesTab } from "./NotesTab";
import { DocumentsTab } from "../documents/DocumentsTab";
import { ResearchTab } from "../research/ResearchTab";

export const HEARTBEAT_MS = 30_000;
const NO_CASES: LegalCase[] = [];
const TABS = ["notes", "documents", "attachments", "research", "details", "history"] as const;
export type ArchiveTab = (typeof TABS)[number];

function SessionClock({ openedAt }: { openedAt: string }) {
  const start = Date.parse(openedAt);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <span className="font-mono tabular-nums" data-testid="session-clock">
      {formatClock(Number.isNaN(start) ? 0 : (now - start) / 1000)}
    </span>
  );
}

export function ArchiveView({
  session,
  currency,
  onCaseFilter,
  onClose,
}: {
  session: CurrentSession;
  currency: string;
  onCaseFilter: (filter: string) => void;
  onClose: () => void;
}) {
  const { t, lang } = useText();
  const archiveId = session.session.archive_id;
  const [filter, setFilterState] = useState("all");
  const [tab, setTab] = useState<ArchiveTab>("notes");
  const [note, setNote] = useState<{ tone: "info" | "success" | "error"; text: string } | null>(null);
  const [dropped, setDropped] = useState<PendingFiles | null>(null);
  // Leaving the open view (another tab, a drop, a case chip) saves a document with changes first;
  // when that save fails the document stays, showing its error.
  const leave = useCallback(async (then: () => void) => {
    if (await saveAllBeforeClose()) then();
  }, []);
  // Files dropped on the window go to the attachments tab; they wait there while a failed save
  // keeps the document open.
  useEffect(
    () =>
      onFilesDropped((files) => {
        setDropped(files);
        void leave(() => setTab("attachments"));
      }),
    [leave],
  );

  const recordQuery = useQuery({ queryKey: keys.record(archiveId), queryFn: () => archives.getArchive(archiveId) });
  // A failure counts as no photo.
  const photoQuery = useQuery({ queryKey: keys.photo(archiveId), queryFn: () => archives.archivePhoto(archiveId).catch(() => null) });
  const casesQuery = useQuery({ queryKey: keys.cases(archiveId), queryFn: () => casesApi.listCases(archiveId) });
  const record = recordQuery.data ?? null;
  const photo = photoQuery.data ?? null;
  const caseList = casesQuery.data ?? NO_CASES;
  const loadFailure = recordQuery.error ?? casesQuery.error;

  useInterval(() => {
    archives.heartbeat().catch(() => null);
  }, HEARTBEAT_MS);

  const setFilter = (f: string) =>
    void leave(() => {
      setFilterState(f);
      onCaseFilter(f);
    });

  // One export at a time; the button waits for the answer.
  const [exporting, setExporting] = useState(false);
  const exportOne = async () => {
    setExporting(true);
    setNote({ tone: "info", text: t("clientExport.working") });
    try {
      const results = await runExport(() => archives.exportArchives([archiveId], lang));
      setNote(results ? { tone: "success", text: exportDoneText(results) } : null);
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setExporting(false);
    }
  };

  const archive = record?.archive;
  const kind = archive?.kind ?? "person";
  const tabIcons: Record<ArchiveTab, React.ReactNode> = {
    notes: <StickyNote aria-hidden className="size-4" />,
    documents: <FileText aria-hidden className="size-4" />,
    attachments: <Paperclip aria-hidden className="size-4" />,
    research: <Scale aria-hidden className="size-4" />,
    details: null,
    history: null,
  };

  const panel = (name: ArchiveTab): React.ReactNode => {
    switch (name) {
      case "notes":
        return <NotesTab archiveId={archiveId} cases={caseList} filter={filter} />;
      case "documents":
        return <DocumentsTab archiveId={archiveId} cases={caseList} filter={filter} />;
      case "attachments":
        return <AttachmentsTab archiveId={archiveId} cases={caseList} filter={filter} dropped={dropped} onDroppedTaken={() => setDropped(null)} />;
      case "research":
        return <ResearchTab archiveId={archiveId} cases={caseList} filter={filter} />;
      case "details":
        return record && <DetailsTab
            record={record}
            photo={photo}
            onSaved={(saved) => {
              queryClient.setQueryData(keys.record(archiveId), saved);
              archiveChanged(archiveId);
            }}
            onPhotoChanged={() => archiveChanged(archiveId)}
          />;
      case "history":
        return <HistoryTab archiveId={archiveId} cases={caseList} filter={filter} currency={currency} />;
    }
  };

  return (
    <DraftsProvider>
      <TabGroup
        as="div"
        className="flex min-h-0 flex-1 flex-col"
        data-testid="archive-view"
        selectedIndex={TABS.indexOf(tab)}
        onChange={(i: number) => void leave(() => setTab(TABS[i] ?? "notes"))}
      >
        <div className="border-b border-slate-200 bg-white">
          <div className="mx-auto flex w-full max-w-6xl flex-wrap items-center gap-4 px-6 py-4 short:gap-3 short:py-2">
            <button
              type="button"
              onClick={() => void leave(() => setTab("details"))}
              className="rounded-full"
              aria-label={t("archive.tabs.details")}
              data-testid="archive-header-photo"
            >
              <ArchivePhoto archiveId={archiveId} kind={kind} size="size-14 short:size-10" src={photo} />
            </button>
            <div className="min-w-0 flex-1">
              <p className="text-xs font-medium uppercase tracking-wider text-slate-600 short:hidden">
                {archive ? t("kind." + archive.kind) : " "}
                {archive?.reference ? " · " + archive.reference : ""}
              </p>
              <h1 className="truncate font-serif text-2xl font-semibold text-ink short:text-xl" data-testid="archive-name">
                {archive?.display_name ?? session.archive_name}
              </h1>
              <p className="mt-0.5 flex items-center gap-1.5 text-sm text-emerald-700" data-testid="session-running">
                <span className="relative flex size-2">
                  {/* A few pings when the session opens, then a still dot: nothing repaints while it runs. */}
                  <span className="absolute inline-flex size-full animate-ping rounded-full bg-emerald-400 opacity-60 [animation-iteration-count:3]" data-testid="session-ping" />
                  <span className="relative inline-flex size-2 rounded-full bg-emerald-500" />
                </span>
                <Timer aria-hidden className="size-3.5" />
                {t("archive.sessionRunning")} · <SessionClock openedAt={session.session.opened_at} />
              </p>
            </div>
            <div className="flex items-center gap-2">
              <Button onClick={() => void exportOne()} disabled={exporting} data-testid="archive-export">
                <FolderOutput aria-hidden className="size-4" />
                {t("clientExport.one")}
              </Button>
              <Button variant="primary" size="lg" className="short:px-3.5 short:py-2 short:text-sm" onClick={onClose} data-testid="archive-close">
                {t("archive.close")}
              </Button>
            </div>
          </div>
          <div className="mx-auto w-full max-w-6xl px-6">
            <CaseBar archiveId={archiveId} cases={caseList} filter={filter} onFilter={setFilter} onChanged={() => archiveChanged(archiveId)} />
            <TabList className="-mb-px mt-2 flex gap-1 overflow-x-auto short:mt-0">
              {TABS.map((name) => (
                <Tab
                  key={name}
                  data-testid={`tab-${name}`}
                  className={
                    "flex items-center gap-1.5 whitespace-nowrap border-b-2 px-3 py-2.5 text-sm font-medium short:py-1.5 " +
                    (tab === name ? "border-brand text-brand-dark" : "border-transparent text-slate-600 hover:text-slate-800")
                  }
                >
                  {tabIcons[name]}
                  {t("archive.tabs." + name)}
                </Tab>
              ))}
            </TabList>
          </div>
        </div>
        <div className="mx-auto flex w-full max-w-6xl flex-col gap-4 px-6 py-5 short:gap-3 short:py-3">
          {note && (
            <Note tone={note.tone} onClose={() => setNote(null)} testid="archive-note">
              {note.text}
            </Note>
          )}
          {!note && loadFailure && (
            <Note tone="error" testid="archive-note">
              {errorText(loadFailure)}
            </Note>
          )}
          <TabPanels>
            {TABS.map((name) => (
              <TabPanel key={name} className="flex flex-col gap-4 rounded-md focus-visible:outline-2 focus-visible:outline-offset-4 focus-visible:outline-brand" data-testid={`panel-${name}`}>
                {name === tab && panel(name)}
              </TabPanel>
            ))}
          </TabPanels>
        </div>
      </TabGroup>
    </DraftsProvider>
  );
}
