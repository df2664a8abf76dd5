// The top-level research view: the search with no archive open; saving goes through the picker.
import { useText } from "../i18n/react";
import { ResearchSearch } from "./ResearchSearch";

export function ResearchView() {
  const { t } = useText();
  return (
    <div className="mx-auto flex w-full max-w-6xl flex-col gap-4 px-6 py-6" data-testid="view-research">
      <div>
        <h1 className="font-serif text-2xl font-semibold text-ink">{t("research.title")}</h1>
        <p className="text-sm text-slate-600">{t("research.intro")}</p>
        <p className="text-xs text-slate-600">{t("research.openArchiveHint")}</p>
      </div>
      <ResearchSearch archive={null} />
    </div>
  );
}
