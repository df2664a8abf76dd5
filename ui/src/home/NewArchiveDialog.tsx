import { useState } from "react";
import { Building2, ChevronDown, ChevronUp, User } from "lucide-react";
import { archives } from "../api/commands";
import type { ArchiveKind } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorSubject, errorText } from "../lib/errors";
import { nameProblem } from "../lib/validation";
import { Button, Dialog, Field, Note, Spinner, inputClass } from "../components/ui";
import { DetailFields, detailValues, type DetailValues } from "../archive/detailFields";

/** The most characters of a client's display name. */
const MAX_NAME = 200;

export function NewArchiveDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (id: string) => void }) {
  const { t } = useText();
  const [kind, setKind] = useState<ArchiveKind | null>(null);
  const [name, setName] = useState("");
  const [reference, setReference] = useState("");
  const [more, setMore] = useState(false);
  const [details, setDetails] = useState<DetailValues>({});
  const [nameError, setNameError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const choose = (k: ArchiveKind) => {
    setKind(k);
    setDetails(detailValues(k));
  };
  const back = () => {
    setKind(null);
    setDetails({});
    setMore(false);
    setNameError(null);
  };

  const create = async () => {
    if (!kind) return;
    const problem = nameProblem(name, MAX_NAME);
    if (problem) {
      setNameError(t(problem.key, problem.values));
      return;
    }
    setNameError(null);
    setBusy(true);
    setFailure(null);
    try {
      const answer = await archives.createArchive({
        kind,
        display_name: name,
        reference,
        person: kind === "person" ? details : null,
        entity: kind === "entity" ? details : null,
      });
      onCreated(answer.archive.id);
    } catch (err) {
      // The back end's own length rule marks the field it names.
      if (errorSubject(err) === "display_name is too long") setNameError(t("validation.tooLongMax", { max: MAX_NAME }));
      else setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("newArchive.title")}
      onDismiss={busy ? null : onClose}
      onSubmit={kind ? () => void create() : undefined}
      testid="new-archive-dialog"
      width="max-w-xl"
      footer={
        kind ? (
          <>
            <Button onClick={back} disabled={busy} className="mr-auto" data-testid="new-archive-back">
              {t("common.back")}
            </Button>
            <Button onClick={onClose} disabled={busy}>
              {t("common.cancel")}
            </Button>
            <Button type="submit" variant="primary" disabled={busy} data-testid="new-archive-create">
              {busy && <Spinner />}
              {t("newArchive.create")}
            </Button>
          </>
        ) : (
          <Button onClick={onClose}>{t("common.cancel")}</Button>
        )
      }
    >
      {!kind ? (
        <div className="flex flex-col gap-3">
          <p className="text-sm font-medium text-slate-700">{t("newArchive.whatKind")}</p>
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
            {(
              [
                ["person", User, "newArchive.person", "newArchive.personHint"],
                ["entity", Building2, "newArchive.entity", "newArchive.entityHint"],
              ] as const
            ).map(([k, Icon, title, hint]) => (
              <button
                key={k}
                type="button"
                onClick={() => choose(k)}
                data-testid={`new-archive-kind-${k}`}
                className="flex items-start gap-3 rounded-lg border border-slate-200 p-4 text-left hover:border-brand hover:bg-brand-soft/50"
              >
                <Icon aria-hidden className="mt-0.5 size-5 text-brand" />
                <span>
                  <span className="block font-semibold text-ink">{t(title)}</span>
                  <span className="block text-sm text-slate-600">{t(hint)}</span>
                </span>
              </button>
            ))}
          </div>
        </div>
      ) : (
        <div className="flex flex-col gap-4">
          <Field label={t(kind === "person" ? "newArchive.namePerson" : "newArchive.nameEntity")} error={nameError}>
            {(props) => (
              <input
                {...props}
                className={inputClass}
                autoFocus
                maxLength={MAX_NAME}
                value={name}
                disabled={busy}
                onChange={(e) => {
                  setName(e.target.value);
                  setNameError(null);
                }}
                data-testid="new-archive-name"
              />
            )}
          </Field>
          <Field label={t("newArchive.reference")}>
            {(props) => (
              <input {...props} className={inputClass} value={reference} disabled={busy} onChange={(e) => setReference(e.target.value)} data-testid="new-archive-reference" />
            )}
          </Field>
          <p className="text-xs text-slate-600">{t("newArchive.minimalHint")}</p>
          <Button variant="link" className="self-start" onClick={() => setMore(!more)} data-testid="new-archive-more">
            {more ? <ChevronUp aria-hidden className="size-4" /> : <ChevronDown aria-hidden className="size-4" />}
            {more ? t("newArchive.lessDetails") : t("newArchive.moreDetails")}
          </Button>
          {more && <DetailFields kind={kind} values={details} onChange={setDetails} disabled={busy} />}
          {failure && <Note tone="error">{failure}</Note>}
        </div>
      )}
    </Dialog>
  );
}
