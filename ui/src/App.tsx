import { useCallback, useEffect, useState } from "react";
import { Languages, MonitorX } from "lucide-react";
import { app } from "./api/commands";
import type { AppStatus } from "./api/schemas";
import { inShell } from "./bridge/bridge";
import { LANGUAGES, applyLanguage, type Language } from "./i18n";
import { useText } from "./i18n/react";
import { errorText } from "./lib/errors";
import { chooseLanguage } from "./lib/language";

const LANGUAGE_NAMES: Record<Language, string> = { es: "Español", en: "English" };

function LanguageSwitch() {
  const { t, lang } = useText();
  return (
    <div role="group" aria-label={t("common.language")} className="flex items-center gap-1">
      <Languages aria-hidden className="size-4 text-slate-500" />
      {LANGUAGES.map((code) => (
        <button
          key={code}
          type="button"
          data-lang={code}
          aria-pressed={lang === code}
          title={LANGUAGE_NAMES[code]}
          onClick={() => void chooseLanguage(code)}
          className={
            "rounded px-2 py-1 text-sm font-medium uppercase " +
            (lang === code ? "bg-brand text-white" : "text-slate-600 hover:bg-slate-100")
          }
        >
          {code}
        </button>
      ))}
    </div>
  );
}

function OutsideNotice() {
  const { t } = useText();
  return (
    <main className="mx-auto flex h-full max-w-xl flex-col items-center justify-center gap-4 p-8 text-center">
      <MonitorX aria-hidden className="size-12 text-brand" />
      <h1 className="text-2xl font-semibold text-slate-900">{t("browser.title")}</h1>
      <p className="text-slate-600">{t("browser.body")}</p>
    </main>
  );
}

type Phase = { kind: "loading" } | { kind: "error"; message: string } | { kind: "ready"; status: AppStatus };

export default function App() {
  const { t } = useText();
  const [outside] = useState(() => !inShell());
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });

  const loadStatus = useCallback(async () => {
    setPhase({ kind: "loading" });
    try {
      const status = await app.appStatus();
      applyLanguage(status.locale);
      setPhase({ kind: "ready", status });
    } catch (err) {
      setPhase({ kind: "error", message: errorText(err) });
    }
  }, []);

  useEffect(() => {
    if (outside) return;
    void (async () => {
      await app.tryAutoUnlock().catch(() => false);
      await loadStatus();
    })();
  }, [outside, loadStatus]);

  if (outside) return <OutsideNotice />;

  return (
    <div className="flex h-full flex-col bg-slate-50 text-slate-900">
      <header className="flex items-center justify-between border-b border-slate-200 bg-white px-4 py-2">
        <div className="flex items-baseline gap-3">
          <span className="text-lg font-bold text-brand-dark" data-testid="app-name">
            {t("app.name")}
          </span>
          <span className="text-sm text-slate-500">{t("app.tagline")}</span>
        </div>
        <LanguageSwitch />
      </header>
      <main className="flex flex-1 items-center justify-center p-8" data-testid="root-body">
        {phase.kind === "loading" && <p className="text-slate-500">{t("common.loading")}</p>}
        {phase.kind === "error" && (
          <div className="flex flex-col items-center gap-3" role="alert">
            <p className="text-red-700">{phase.message}</p>
            <button
              type="button"
              onClick={() => void loadStatus()}
              className="rounded bg-brand px-3 py-1.5 text-white hover:bg-brand-dark"
            >
              {t("common.retry")}
            </button>
          </div>
        )}
        {phase.kind === "ready" && (
          <p className="text-slate-600" data-stage={phase.status.stage}>
            {t("app.tagline")}
          </p>
        )}
      </main>
    </div>
  );
}
