// The reader of one decision and the view of one federal docket, each with its save targets.
import { useState } from "react";
import { ArrowLeft, Copy, ExternalLink, FileDown } from "lucide-react";
import { research } from "../api/commands";
import { useText } from "../i18n/react";
import { exists } from "../i18n";
import { errorText, linkErrorText } from "../lib/errors";
import { formatShortDate } from "../lib/format";
import { Button, Note } from "../components/ui";
import type { DocketHit, OpinionHit } from "../api/schemas";
import { citationText, courtName, filingNumber, filingTitle } from "./model";
import { OpinionBody, copyText } from "./OpinionBody";
import { SaveButton, usePicker, type ArchiveContext, type SaveTarget } from "./targets";
import { hitKey, type useSaving } from "./saving";

type Flash = { tone: "success" | "error" | "info"; text: string } | null;
type Saving = ReturnType<typeof useSaving>;

export function openLink(target: string, path: string | null) {
  return research.researchOpenLink(target, path);
}

/** One action at a time with its note: a pending text, then the success text or the error. */
function useAction() {
  const [flash, setFlash] = useState<Flash>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const run = async (tag: string, pending: string, work: () => Promise<string>) => {
    setBusy(tag);
    setFlash({ tone: "info", text: pending });
    try {
      setFlash({ tone: "success", text: await work() });
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(null);
    }
  };
  const linkFailed = (err: unknown) => setFlash({ tone: "error", text: linkErrorText(err) });
  return { flash, setFlash, busy, run, linkFailed };
}

function BackButton({ label, onBack }: { label: string; onBack: () => void }) {
  return (
    <Button variant="ghost" size="sm" onClick={onBack} className="self-start" autoFocus data-testid="research-back">
      <ArrowLeft aria-hidden className="size-4" />
      {label}
    </Button>
  );
}

export function DecisionReader({
  hit,
  archive,
  saving,
  onBack,
  backLabel,
  onCluster,
}: {
  hit: OpinionHit;
  archive: ArchiveContext | null;
  saving: Saving;
  onBack: () => void;
  backLabel: string;
  onCluster: (id: string) => void;
}) {
  const { t, lang } = useText();
  const { flash, setFlash, busy, run, linkFailed } = useAction();
  const { ask, element: pickerElement } = usePicker();
  const mark = saving.marks.get(hitKey(hit));
  const pdfPath = hit.opinions.find((o) => o.pdf_path)?.pdf_path ?? null;

  const save = (target: SaveTarget | null) =>
    target && run("save", t("research.saving"), async () => t("research.savedTo", { target: (await saving.save(hit, target)).label }));
  const attach = (target: SaveTarget) =>
    pdfPath &&
    run("pdf", t("research.downloading"), async () => {
      const file = await research.researchAttachPdf(target.archiveId, target.caseId, pdfPath, hit.case_name);
      archive?.onSaved();
      return t("research.attached", { name: file.filename, target: target.label });
    });
  const link = (target: string, path: string | null) => openLink(target, path).catch(linkFailed);

  const facts = [
    courtName({ id: hit.court_id, name: hit.court }, lang),
    hit.date_filed ? formatShortDate(hit.date_filed, lang) : null,
    hit.docket_number ? `${t("research.docketNo")} ${hit.docket_number}` : null,
    hit.citations.length ? hit.citations.join(" · ") : null,
    hit.cite_count > 0 ? t("research.citedBy", { count: hit.cite_count }) : null,
    hit.status && exists("research.statuses." + hit.status) ? t("research.statuses." + hit.status) : hit.status,
    hit.judge,
  ].filter(Boolean);

  return (
    <article className="flex flex-col gap-4" data-testid="decision-reader" data-cluster={hit.cluster_id}>
      <BackButton label={backLabel} onBack={onBack} />
      <header className="flex flex-col gap-1">
        <h2 className="font-serif text-2xl font-semibold text-ink" data-testid="reader-title">
          {hit.case_name}
        </h2>
        <p className="text-sm text-slate-600">{facts.join(" · ")}</p>
      </header>
      <div className="flex flex-wrap items-center gap-2">
        <SaveButton
          archive={archive}
          busy={busy === "save"}
          done={!!mark}
          label={t("research.saveToCase")}
          onTarget={(target) => void save(target)}
          onPick={() => void ask().then(save)}
          testid="reader-save"
        />
        {pdfPath && (
          <SaveButton archive={archive} pdf busy={busy === "pdf"} done={false} label={t("research.attachPdf")} onTarget={(target) => void attach(target)} onPick={() => null} testid="reader-attach" variant="secondary" />
        )}
        <Button
          size="sm"
          onClick={() => void copyText(citationText(hit)).then((ok) => ok && setFlash({ tone: "success", text: t("research.citationCopied") }))}
          data-testid="reader-copy-citation"
        >
          <Copy aria-hidden className="size-4" />
          {t("research.copyCitation")}
        </Button>
        {pdfPath && (
          <Button size="sm" onClick={() => void link("courtlistener_storage", pdfPath)} data-testid="reader-open-pdf">
            <FileDown aria-hidden className="size-4" />
            {t("research.openPdf")}
          </Button>
        )}
        {hit.url && (
          <Button size="sm" onClick={() => void link("courtlistener", hit.url)} data-testid="reader-courtlistener">
            <ExternalLink aria-hidden className="size-4" />
            CourtListener
          </Button>
        )}
      </div>
      {flash && (
        <Note tone={flash.tone} onClose={() => setFlash(null)} testid="reader-note">
          {flash.text}
        </Note>
      )}
      <OpinionBody
        key={hit.cluster_id}
        opinions={hit.opinions.map((o) => ({ id: o.id, kind: o.kind }))}
        onCluster={onCluster}
        overlay={pickerElement}
        onQuote={async (quote, opinionId, note) => {
          const saved = await saving.ensure(hit, ask);
          await research.addResearchQuote(saved.itemId, opinionId, quote, note);
          archive?.onSaved();
          setFlash({ tone: "success", text: t("research.quoteSaved", { target: saved.label }) });
        }}
      />
    </article>
  );
}

export function DocketView({
  hit,
  archive,
  saving,
  onBack,
}: {
  hit: DocketHit;
  archive: ArchiveContext | null;
  saving: Saving;
  onBack: () => void;
}) {
  const { t, lang } = useText();
  const { flash, setFlash, busy, run, linkFailed } = useAction();
  const { ask, element: pickerElement } = usePicker();
  const mark = saving.marks.get(hitKey(hit));

  const save = (target: SaveTarget | null) =>
    target && run("save", t("research.saving"), async () => t("research.savedTo", { target: (await saving.save(hit, target)).label }));
  const attach = (docId: string, path: string, title: string, target: SaveTarget) =>
    run(docId, t("research.downloading"), async () => {
      const file = await research.researchAttachPdf(target.archiveId, target.caseId, path, title);
      archive?.onSaved();
      return t("research.attached", { name: file.filename, target: target.label });
    });
  const link = (target: string, path: string | null) => openLink(target, path).catch(linkFailed);
  const details: [string, string | null][] = [
    ["research.natureOfSuit", hit.nature_of_suit],
    ["research.cause", hit.cause],
    ["research.judge", hit.assigned_to],
  ];

  return (
    <article className="flex flex-col gap-4" data-testid="docket-view">
      <BackButton label={t("research.backToResults")} onBack={onBack} />
      <header className="flex flex-col gap-1">
        <h2 className="font-serif text-2xl font-semibold text-ink">{hit.case_name}</h2>
        <p className="text-sm text-slate-600">
          {[courtName({ id: hit.court_id, name: hit.court }, lang), hit.docket_number].filter(Boolean).join(" · ")}
        </p>
        <p className="text-sm text-slate-600">
          {[
            hit.date_filed ? t("research.filed", { date: formatShortDate(hit.date_filed, lang) }) : null,
            hit.date_terminated ? t("research.terminated", { date: formatShortDate(hit.date_terminated, lang) }) : null,
          ]
            .filter(Boolean)
            .join(" · ")}
        </p>
        <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-sm">
          {details
            .filter(([, v]) => v)
            .map(([key, v]) => (
              <div key={key} className="contents">
                <dt className="text-slate-600">{t(key)}</dt>
                <dd className="text-ink">{v}</dd>
              </div>
            ))}
        </dl>
      </header>
      <div className="flex flex-wrap items-center gap-2">
        <SaveButton archive={archive} busy={busy === "save"} done={!!mark} label={t("research.saveDocket")} onTarget={(target) => void save(target)} onPick={() => void ask().then(save)} testid="docket-save" />
        {hit.url && (
          <Button size="sm" onClick={() => void link("courtlistener", hit.url)} data-testid="docket-courtlistener">
            <ExternalLink aria-hidden className="size-4" />
            CourtListener
          </Button>
        )}
      </div>
      {flash && (
        <Note tone={flash.tone} onClose={() => setFlash(null)} testid="docket-note">
          {flash.text}
        </Note>
      )}
      <section className="flex flex-col gap-2">
        <h3 className="font-semibold text-ink">{t("research.filings")}</h3>
        <p className="text-xs text-slate-600">{t("research.recapHint")}</p>
        {hit.documents.length === 0 && <p className="text-sm text-slate-600">{t("research.noFilings")}</p>}
        <ul className="divide-y divide-slate-100 rounded-lg border border-slate-200 bg-white">
          {hit.documents.map((doc) => (
            <li key={doc.id} className="flex flex-wrap items-center gap-3 px-4 py-2.5 text-sm" data-testid="filing-row">
              <span className="w-14 shrink-0 font-mono text-xs text-slate-600">{filingNumber(doc)}</span>
              <span className="min-w-0 flex-1">
                <span className="block text-ink">{doc.description || t("research.untitled")}</span>
                <span className="text-xs text-slate-600">
                  {[doc.entry_date ? formatShortDate(doc.entry_date, lang) : null, doc.page_count != null ? t("research.pages", { count: doc.page_count }) : null]
                    .filter(Boolean)
                    .join(" · ")}
                </span>
              </span>
              {doc.available && doc.pdf_path ? (
                <span className="flex items-center gap-1.5">
                  <SaveButton
                    archive={archive}
                    pdf
                    busy={busy === doc.id}
                    done={false}
                    label={t("research.attach")}
                    onTarget={(target) => void attach(doc.id, doc.pdf_path!, filingTitle(hit, doc), target)}
                    onPick={() => null}
                    testid="filing-attach"
                    variant="secondary"
                  />
                  <Button size="sm" variant="ghost" onClick={() => void link("courtlistener_storage", doc.pdf_path!)} aria-label={t("research.openPdf")} title={t("research.openPdf")} data-testid="filing-open">
                    <ExternalLink aria-hidden className="size-4" />
                  </Button>
                </span>
              ) : (
                <span className="text-xs text-slate-500">{t("research.notFree")}</span>
              )}
            </li>
          ))}
        </ul>
        {hit.more_docs && <p className="text-sm text-slate-600">{t("research.moreFilings")}</p>}
      </section>
      {pickerElement}
    </article>
  );
}
