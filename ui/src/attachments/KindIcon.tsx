// The icon of an attachment by its display group and preview type.
import { FileArchive, FileAudio, FileImage, FileSpreadsheet, FileText, FileVideo, File as FileIcon } from "lucide-react";
import type { Attachment } from "../api/schemas";
import { displayGroup } from "./model";

export function KindIcon({ row, className = "size-5" }: { row: Pick<Attachment, "kind" | "preview">; className?: string }) {
  const group = displayGroup(row);
  const Icon =
    group === "pdf" ? FileText : group === "image" ? FileImage : group === "video" ? FileVideo : group === "audio" ? FileAudio
      : group === "document" ? (row.preview === "csv" ? FileSpreadsheet : FileText) : row.preview ? FileArchive : FileIcon;
  return <Icon aria-hidden className={className} />;
}
