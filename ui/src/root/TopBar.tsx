// The top bar of the main frame.
import { BarChart3, Cloud, Lock, Scale, Settings } from "lucide-react";
import type { CloudStatus, Profile } from "../api/schemas";
import { useText } from "../i18n/react";
import { backupLight, useCloudStatus } from "../lib/cloud";
import { LanguageSwitch, ProductMark } from "../components/LanguageSwitch";

export type View = "home" | "research" | "reports" | "settings";

export const LIGHT_COLOURS = {
  busy: "bg-sky-500 animate-pulse",
  bad: "bg-red-500",
  none: "bg-slate-300",
  good: "bg-emerald-500",
  old: "bg-amber-500",
} as const;

function BackupLight({ status, disabled, onOpen }: { status: CloudStatus | null; disabled: boolean; onOpen: () => void }) {
  const { t } = useText();
  if (!status) return null;
  const light = backupLight(status);
  const label = t(light.key, light.values) + (light.percent != null ? ` ${light.percent}%` : "");
  return (
    <button
      type="button"
      onClick={onOpen}
      disabled={disabled}
      title={disabled ? t("archive.closeFirst") : `${label} — ${t("backupLight.title")}`}
      data-testid="backup-light"
      data-tone={light.tone}
      className="flex items-center gap-2 rounded-md px-2 py-1 text-xs text-slate-600 hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-60"
    >
      <Cloud aria-hidden className="size-4 text-slate-500" />
      <span className={`size-2 rounded-full ${LIGHT_COLOURS[light.tone]}`} />
      <span className="hidden max-w-48 truncate lg:inline">{label}</span>
    </button>
  );
}

export function TopBar({
  profile,
  view,
  archiveOpen,
  onView,
  onLock,
}: {
  profile: Profile | null;
  view: View;
  archiveOpen: boolean;
  onView: (view: View) => void;
  onLock: () => void;
}) {
  const { t } = useText();
  const status = useCloudStatus();
  const closeFirst = archiveOpen ? t("archive.closeFirst") : undefined;
  const navButton = (target: View, icon: React.ReactNode, label: string, title?: string) => (
    <button
      type="button"
      onClick={() => onView(target)}
      disabled={archiveOpen}
      title={archiveOpen ? title ?? closeFirst : label}
      aria-current={view === target ? "page" : undefined}
      data-testid={`nav-${target}`}
      className={
        "flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-[13px] font-medium disabled:cursor-not-allowed disabled:opacity-50 " +
        (view === target && !archiveOpen ? "bg-brand-soft text-brand-dark" : "text-slate-600 hover:bg-slate-100")
      }
    >
      {icon}
      <span className="hidden md:inline">{label}</span>
    </button>
  );
  return (
    <header className="flex h-13 shrink-0 items-center gap-3 border-b border-slate-200 bg-white px-4" data-testid="top-bar">
      <button
        type="button"
        onClick={() => onView("home")}
        disabled={archiveOpen}
        title={closeFirst}
        className="flex min-w-0 items-center gap-2.5 rounded-md py-1 pr-2 disabled:cursor-not-allowed"
        data-testid="nav-home"
      >
        <ProductMark />
        <span className="flex min-w-0 flex-col items-start leading-tight">
          <span className="font-serif text-[15px] font-semibold text-ink" data-testid="app-name">
            {t("app.name")}
          </span>
          {profile?.firm_name && (
            <span className="max-w-56 truncate text-xs text-slate-600" data-testid="firm-name">
              {profile.firm_name}
            </span>
          )}
        </span>
      </button>
      <div className="flex-1" />
      <BackupLight status={status} disabled={archiveOpen} onOpen={() => onView("settings")} />
      <LanguageSwitch />
      <nav className="flex items-center gap-0.5 border-l border-slate-200 pl-2">
        {navButton("research", <Scale aria-hidden className="size-4" />, t("research.nav"), t("research.inArchiveHint"))}
        {navButton("reports", <BarChart3 aria-hidden className="size-4" />, t("reports.nav"))}
        {navButton("settings", <Settings aria-hidden className="size-4" />, t("home.settings"))}
        <button
          type="button"
          onClick={onLock}
          disabled={archiveOpen}
          title={closeFirst ?? t("home.lock")}
          data-testid="lock-button"
          className="flex items-center gap-1.5 rounded-md px-2.5 py-1.5 text-[13px] font-medium text-slate-600 hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-50"
        >
          <Lock aria-hidden className="size-4" />
          <span className="hidden md:inline">{t("home.lock")}</span>
        </button>
      </nav>
    </header>
  );
}
