// The frame of the screens shown before the main frame: set-up, unlock and recovery.
import type { ReactNode } from "react";
import { useText } from "../i18n/react";
import { LanguageSwitch, ProductMark } from "../components/LanguageSwitch";

export function AuthLayout({ children, testid, wide = false }: { children: ReactNode; testid: string; wide?: boolean }) {
  const { t } = useText();
  return (
    <div className="flex min-h-full flex-col bg-paper">
      <header className="flex items-center justify-between px-6 py-4">
        <div className="flex items-center gap-2.5">
          <ProductMark />
          <div className="flex flex-col leading-tight">
            <span className="font-serif text-base font-semibold text-ink" data-testid="app-name">
              {t("app.name")}
            </span>
            <span className="text-xs text-slate-600">{t("app.tagline")}</span>
          </div>
        </div>
        <LanguageSwitch />
      </header>
      <main className="flex flex-1 items-start justify-center px-4 pb-10 pt-2 sm:items-center">
        <section
          data-testid={testid}
          className={`w-full ${wide ? "max-w-xl" : "max-w-md"} rounded-xl border border-slate-200 bg-white p-7 shadow-sm`}
        >
          {children}
        </section>
      </main>
    </div>
  );
}

export function ScreenHeading({ over, title, subtitle }: { over?: string; title: string; subtitle?: string }) {
  return (
    <div className="mb-5 flex flex-col gap-1">
      {over && <p className="text-xs font-semibold uppercase tracking-wider text-brand" data-testid="step-of">{over}</p>}
      <h1 className="font-serif text-2xl font-semibold text-ink">{title}</h1>
      {subtitle && <p className="text-sm leading-relaxed text-slate-600">{subtitle}</p>}
    </div>
  );
}
