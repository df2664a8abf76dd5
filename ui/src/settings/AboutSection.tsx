// The program's version, the data's schema version, the data folder and the third-party notices.
import { useQuery } from "@tanstack/react-query";
import { Info } from "lucide-react";
import notices from "../../../resources/THIRD_PARTY_NOTICES.txt?raw";
import { app } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys } from "../lib/query";
import { Note } from "../components/ui";
import { SettingsSection } from "./Section";

export function AboutSection() {
  const { t } = useText();
  const status = useQuery({ queryKey: keys.appStatus, queryFn: () => app.appStatus() });
  const s = status.data;
  return (
    <SettingsSection id="about" title={t("settings.about")} icon={<Info />}>
      {status.error && <Note tone="error">{errorText(status.error)}</Note>}
      {s && (
        <ul className="flex flex-col gap-1 text-sm text-slate-700" data-testid="about-lines">
          <li data-testid="about-version">{t("settings.version", { version: s.app_version ?? "" })}</li>
          <li data-testid="about-schema">{t("settings.schema", { version: s.schema_version ?? s.latest_schema_version ?? "" })}</li>
          <li data-testid="about-data-dir" className="break-all">
            {t("settings.dataDir", { path: s.data_dir ?? "" })}
          </li>
        </ul>
      )}
      <details className="rounded-md border border-slate-200 bg-slate-50" data-testid="about-notices">
        <summary className="cursor-pointer px-3 py-2 text-sm font-medium text-slate-700">{t("settings.notices")}</summary>
        <pre
          tabIndex={0}
          aria-label={t("settings.notices")}
          className="max-h-72 overflow-auto whitespace-pre-wrap border-t border-slate-200 px-3 py-2 font-mono text-xs leading-relaxed text-slate-700">
          {notices}
        </pre>
      </details>
    </SettingsSection>
  );
}
