// The archive's own details and the client photo.
import { useRef, useState } from "react";
import { Camera, Trash2 } from "lucide-react";
import { archives } from "../api/commands";
import type { ArchiveWithDetails } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { PHOTO_TYPES, UnreadableImage, photoJpeg } from "../lib/photo";
import { Button, Field, Spinner, inputClass } from "../components/ui";
import { ArchivePhoto } from "../home/ArchivePhoto";
import { DetailFields, detailValues } from "./detailFields";

function PhotoEditor({ archiveId, kind, photo, onChanged }: { archiveId: string; kind: "person" | "entity"; photo: string | null; onChanged: () => void }) {
  const { t } = useText();
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const send = async (value: string | null) => {
    await archives.setArchivePhoto(archiveId, value);
    onChanged();
  };

  const picked = async (file: File | undefined) => {
    if (!file) return;
    setBusy(true);
    setFailure(null);
    try {
      await send(await photoJpeg(file));
    } catch (err) {
      setFailure(err instanceof UnreadableImage ? t("photo.unreadable") : errorText(err));
    } finally {
      setBusy(false);
      if (input.current) input.current.value = "";
    }
  };

  const remove = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await send(null);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex items-center gap-4" data-testid="photo-editor">
      <ArchivePhoto archiveId={archiveId} kind={kind} size="size-20" src={photo} />
      <div className="flex flex-col gap-1.5">
        <div className="flex gap-2">
          <Button size="sm" onClick={() => input.current?.click()} disabled={busy} data-testid="photo-pick">
            {busy ? <Spinner className="size-3.5" /> : <Camera aria-hidden className="size-3.5" />}
            {photo ? t("photo.change") : t("photo.add")}
          </Button>
          {photo && (
            <Button size="sm" variant="ghost" onClick={() => void remove()} disabled={busy} data-testid="photo-remove">
              <Trash2 aria-hidden className="size-3.5" />
              {t("photo.remove")}
            </Button>
          )}
        </div>
        <p className="text-xs text-slate-600">{t("photo.hint")}</p>
        {failure && <p className="text-xs font-medium text-red-700" data-testid="photo-error">{failure}</p>}
        <input
          ref={input}
          type="file"
          accept={PHOTO_TYPES}
          className="hidden"
          onChange={(e) => void picked(e.target.files?.[0])}
          data-testid="photo-input"
        />
      </div>
    </div>
  );
}

export function DetailsTab({
  record,
  photo,
  onSaved,
  onPhotoChanged,
}: {
  record: ArchiveWithDetails;
  photo: string | null;
  onSaved: (record: ArchiveWithDetails) => void;
  onPhotoChanged: () => void;
}) {
  const { t } = useText();
  const { archive } = record;
  const kind = archive.kind;
  const [name, setName] = useState(archive.display_name);
  const [reference, setReference] = useState(archive.reference ?? "");
  const [details, setDetails] = useState(() => detailValues(kind, kind === "person" ? record.person : record.entity));
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ tone: "success" | "error"; text: string } | null>(null);

  const save = async () => {
    setBusy(true);
    setResult(null);
    try {
      const answer = await archives.updateArchive(archive.id, {
        kind,
        display_name: name,
        reference,
        person: kind === "person" ? details : null,
        entity: kind === "entity" ? details : null,
      });
      onSaved(answer);
      setResult({ tone: "success", text: t("common.saved") });
    } catch (err) {
      setResult({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-5 rounded-lg border border-slate-200 bg-white p-5" data-testid="details-tab">
      <PhotoEditor archiveId={archive.id} kind={kind} photo={photo} onChanged={onPhotoChanged} />
      <div className="grid grid-cols-1 gap-4 border-t border-slate-100 pt-4 sm:grid-cols-2">
        <Field label={t("newArchive.name")} error={name.trim() === "" ? t("validation.required") : null}>
          {(props) => <input {...props} className={inputClass} value={name} onChange={(e) => setName(e.target.value)} data-testid="details-name" />}
        </Field>
        <Field label={t("newArchive.reference")}>
          {(props) => <input {...props} className={inputClass} value={reference} onChange={(e) => setReference(e.target.value)} />}
        </Field>
      </div>
      <DetailFields kind={kind} values={details} onChange={setDetails} disabled={busy} />
      <div className="flex items-center justify-end gap-3">
        {result && (
          <span className={`text-sm ${result.tone === "success" ? "text-emerald-700" : "text-red-700"}`} data-testid="details-result">
            {result.text}
          </span>
        )}
        <Button variant="primary" disabled={busy || name.trim() === ""} onClick={() => void save()} data-testid="details-save">
          {busy && <Spinner />}
          {t("archive.saveDetails")}
        </Button>
      </div>
    </div>
  );
}
