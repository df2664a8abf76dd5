// The merged fill-in values of one archive and case, read from the back end.
import { app, archives, fields } from "../api/commands";
import type { LegalCase } from "../api/schemas";
import { computedValues, mergeValues } from "./fields";

/** Computed values merged with the client's memory and the defaults; a failed read counts as empty. */
export async function loadMergedValues(archiveId: string, caseId: string | null, cases: LegalCase[], lang: string): Promise<Record<string, string>> {
  const [profile, record, memory, defaults] = await Promise.all([
    app.getProfile().catch(() => null),
    archives.getArchive(archiveId).catch(() => null),
    fields.fieldMemory(archiveId).catch(() => null),
    fields.listFieldDefaults().catch(() => null),
  ]);
  const legalCase = caseId ? cases.find((c) => c.id === caseId) : undefined;
  const computed = computedValues({ profile, record: record as Parameters<typeof computedValues>[0]["record"], lang, legalCase });
  return mergeValues(computed, memory, defaults);
}
