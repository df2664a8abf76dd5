// Saving decisions and dockets from a search: each hit is saved at most once per search view, and
// the saved item is remembered with the label of its target, so that quotes go to that item.
import { useRef, useState } from "react";
import { research } from "../api/commands";
import type { DocketHit, OpinionHit } from "../api/schemas";
import { isDecision } from "./model";
import type { ArchiveContext, SaveTarget } from "./targets";
import { filterCase } from "./targets";
import { QuoteNeedsCase } from "./OpinionBody";
import { caseLabel } from "../archive/CaseBar";
import { text } from "../i18n";

export type SavedMark = { itemId: string; label: string };

export const hitKey = (hit: OpinionHit | DocketHit) => (isDecision(hit) ? "cl-" + hit.cluster_id : "dk-" + hit.docket_id);

export function useSaving(archive: ArchiveContext | null) {
  const [marks, setMarks] = useState<ReadonlyMap<string, SavedMark>>(new Map());
  const pending = useRef(new Map<string, Promise<SavedMark>>());
  const known = useRef(new Map<string, SavedMark>());

  const save = (hit: OpinionHit | DocketHit, target: SaveTarget): Promise<SavedMark> => {
    const key = hitKey(hit);
    const running = pending.current.get(key);
    if (running) return running;
    const work = (async () => {
      const answer =
        isDecision(hit)
          ? await research.researchSaveOpinion(target.archiveId, target.caseId, hit)
          : await research.researchSaveDocket(target.archiveId, target.caseId, hit);
      const mark = { itemId: answer.id, label: target.label };
      known.current.set(key, mark);
      setMarks(new Map(known.current));
      if (archive && target.archiveId === archive.id) archive.onSaved();
      return mark;
    })();
    pending.current.set(key, work);
    work.finally(() => pending.current.delete(key)).catch(() => null);
    return work;
  };

  /** The saved item of a decision, saving it first (default target inside an archive, else the picker). */
  const ensure = async (hit: OpinionHit, ask: () => Promise<SaveTarget | null>): Promise<SavedMark> => {
    const key = hitKey(hit);
    const saved = known.current.get(key);
    if (saved) return saved;
    const running = pending.current.get(key);
    if (running) return running;
    let target: SaveTarget | null;
    if (archive) {
      const id = filterCase(archive.filter);
      const chosen = id ? archive.cases.find((c) => c.id === id) : undefined;
      target = { archiveId: archive.id, caseId: chosen?.id ?? null, label: chosen ? caseLabel(chosen) : text("cases.general") };
    } else {
      target = await ask();
    }
    if (!target) throw new QuoteNeedsCase();
    return save(hit, target);
  };

  return { marks, save, ensure };
}
