// Adding picked or dropped files to an archive: the question about names that are already there,
// then the import with its notes. Used by the attachments tab and by the research search.
import { useState } from "react";
import { attachments as api } from "../api/commands";
import type { NameClash, PendingFiles } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { formatDateTime } from "../lib/format";
import { Button, Dialog } from "../components/ui";

export type AddNote = { tone: "info" | "success" | "error"; text: string };

/**
 * The adding flow into `caseId` of `archiveId` (null: no case), `place` being the target's label.
 * `onNote` gets each note (null clears it), `onDone` follows every import. The caller renders
 * `dialog`, the clash question while one is open.
 */
export function useAddFiles({
  archiveId,
  caseId,
  place,
  onNote,
  onDone,
}: {
  archiveId: string;
  caseId: string | null;
  place: string;
  onNote: (note: AddNote | null) => void;
  onDone: () => void;
}) {
  const { t, lang } = useText();
  const [clash, setClash] = useState<{ files: PendingFiles; clashes: NameClash[] } | null>(null);
  const [busy, setBusy] = useState(false);

  const importFiles = async (files: PendingFiles, skip: number[]) => {
    setClash(null);
    setBusy(true);
    onNote({ tone: "info", text: t("attachments.encrypting") });
    try {
      const added = await api.importPending(files.token, archiveId, caseId, skip);
      onNote(added.length ? { tone: "success", text: t("attachments.added", { count: added.length }) } : { tone: "info", text: t("attachments.noneAdded") });
    } catch (err) {
      onNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
      onDone();
    }
  };

  const add = async (files: PendingFiles) => {
    onNote(null);
    try {
      const clashes = await api.attachmentNameClashes(archiveId, caseId, files.names);
      if (clashes.length) setClash({ files, clashes });
      else await importFiles(files, []);
    } catch (err) {
      onNote({ tone: "error", text: errorText(err) });
    }
  };

  /** The native chooser, then the adding steps; a cancelled choice does nothing. */
  const pick = async () => {
    try {
      const files = await api.pickFiles();
      if (files) await add(files);
    } catch (err) {
      onNote({ tone: "error", text: errorText(err) });
    }
  };

  const newCount = clash ? clash.files.names.length - clash.clashes.length : 0;
  const dialog = clash && (
    <Dialog
      title={t("attachments.duplicates.title", { count: clash.clashes.length, place })}
      onDismiss={() => setClash(null)}
      testid="clash-dialog"
      footer={
        <>
          <Button onClick={() => setClash(null)} data-testid="clash-cancel">
            {t("common.cancel")}
          </Button>
          <Button onClick={() => void importFiles(clash.files, [])} data-testid="clash-add-anyway">
            {t("attachments.duplicates.addAnyway", { count: clash.files.names.length })}
          </Button>
          {newCount > 0 && (
            <Button variant="primary" onClick={() => void importFiles(clash.files, clash.clashes.map((c) => c.index))} data-testid="clash-only-new">
              {t("attachments.duplicates.onlyNew", { count: newCount })}
            </Button>
          )}
        </>
      }
    >
      <ul className="flex flex-col gap-2 text-sm">
        {clash.clashes.map((c) => (
          <li key={c.index}>
            <p className="font-medium text-ink">{c.name}</p>
            <p className="text-slate-600">{t("attachments.duplicates.existing", { name: c.existing_name, date: formatDateTime(c.existing_created_at, lang) })}</p>
          </li>
        ))}
      </ul>
      <p className="mt-3 text-sm text-slate-700">{t("attachments.duplicates.question", { count: clash.clashes.length })}</p>
    </Dialog>
  );

  return { add, pick, busy, dialog };
}
