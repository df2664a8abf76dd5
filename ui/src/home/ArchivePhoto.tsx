import { useEffect, useState } from "react";
import { Building2, User } from "lucide-react";
import { archives } from "../api/commands";

/** The client photo of an archive, or a person or building sign. */
export function ArchivePhoto({
  archiveId,
  kind,
  hasPhoto = true,
  size = "size-11",
  src,
}: {
  archiveId: string;
  kind: "person" | "entity";
  hasPhoto?: boolean;
  size?: string;
  /** A photo already known to the caller (undefined: load it here). */
  src?: string | null;
}) {
  const [loaded, setLoaded] = useState<string | null>(null);
  useEffect(() => {
    if (src !== undefined || !hasPhoto) return;
    let live = true;
    archives
      .archivePhoto(archiveId)
      .then((url) => live && setLoaded(url))
      .catch(() => live && setLoaded(null));
    return () => {
      live = false;
    };
  }, [archiveId, hasPhoto, src]);
  const url = src !== undefined ? src : loaded;
  if (url) return <img src={url} alt="" className={`${size} shrink-0 rounded-full object-cover ring-1 ring-slate-200`} data-testid="archive-photo" />;
  const Icon = kind === "entity" ? Building2 : User;
  return (
    <span className={`${size} flex shrink-0 items-center justify-center rounded-full bg-slate-100 text-slate-500 ring-1 ring-slate-200`}>
      <Icon aria-hidden className="size-1/2" />
    </span>
  );
}
