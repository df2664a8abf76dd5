// The user's own case-law account: the usage line with its windows and the token form.
import { useState } from "react";
import { Gauge } from "lucide-react";
import { research } from "../api/commands";
import { useText } from "../i18n/react";
import { errorText, linkErrorText } from "../lib/errors";
import { formatWait } from "../lib/format";
import { localeTag } from "../i18n";
import { Button, Field, Note, Spinner, inputClass } from "../components/ui";
import type { UsageReport } from "../api/schemas";
import { usageSummary, usageWindow } from "./model";

type Settings = Awaited<ReturnType<typeof research.researchSettings>>;

export const settingsKey = ["research-settings"] as const;
export const usageKey = ["research-usage"] as const;

export async function loadUsage() {
  return research.researchUsage();
}

/** The local hour and minute of a stored instant. */
function hourOf(iso: string, lang: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : new Intl.DateTimeFormat(localeTag(lang), { hour: "numeric", minute: "2-digit" }).format(d);
}

/** The usage line's text and whether something is exhausted. */
export function usageLineText(usage: UsageReport, t: (key: string, v?: Record<string, unknown>) => string, lang: string): { text: string; exhausted: boolean } {
  const { rows, exhaustedUntil, pausedFor } = usageSummary(usage);
  let out = t("research.usageTitle") + (usage.membership ? ` (${usage.membership})` : "") + ": ";
  out += rows.map((r) => t("research.usageLeft." + usageWindow(r.window_seconds), { remaining: r.remaining, limit: r.limit })).join(" · ");
  if (exhaustedUntil !== null) out += " · " + t("research.usageExhausted", { time: exhaustedUntil ? hourOf(exhaustedUntil, lang) : "—" });
  if (pausedFor) out += " · " + t("research.usagePaused", { time: formatWait(pausedFor) });
  return { text: out, exhausted: exhaustedUntil !== null };
}

export function UsageLine({ usage }: { usage: UsageReport }) {
  const { t, lang } = useText();
  const line = usageLineText(usage, t, lang);
  return (
    <p
      className={"flex items-center gap-2 rounded-md px-3 py-1.5 text-xs " + (line.exhausted ? "bg-amber-100 font-medium text-amber-900" : "bg-slate-100 text-slate-600")}
      data-testid="usage-line"
      data-exhausted={line.exhausted}
    >
      <Gauge aria-hidden className="size-3.5 shrink-0" />
      {line.text}
    </p>
  );
}

/**
 * The token form: the three steps with their links, the entry, save and remove. `onChanged` gets
 * the settings read after a change and the usage when a token is saved.
 */
export function TokenForm({
  settings,
  onChanged,
}: {
  settings: Settings | null;
  onChanged: (settings: Settings, usage: UsageReport | null) => void;
}) {
  const { t } = useText();
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [flash, setFlash] = useState<{ tone: "success" | "error"; text: string } | null>(null);
  const open = (target: string) => research.researchOpenLink(target, null).catch((err) => setFlash({ tone: "error", text: linkErrorText(err) }));

  const store = async (value: string | null) => {
    setBusy(true);
    setFlash(null);
    try {
      await research.saveResearchToken(value);
      const next = await research.researchSettings();
      let usage: UsageReport | null = null;
      if (next.has_token) {
        usage = await loadUsage();
        setFlash({ tone: "success", text: t("research.tokenOk") });
      } else {
        setFlash({ tone: "success", text: t("research.tokenRemoved") });
      }
      setToken("");
      onChanged(next, usage);
    } catch (err) {
      setFlash({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  const hasToken = !!settings?.has_token;
  const link = "text-brand underline-offset-2 hover:underline";
  return (
    <form
      className="flex flex-col gap-3"
      data-testid="token-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (token.trim()) void store(token);
      }}
    >
      <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-700">
        <li>
          {t("research.tokenStep1")}{" "}
          <button type="button" className={link} onClick={() => void open("courtlistener_register")} data-testid="token-register">
            CourtListener
          </button>
        </li>
        <li>
          {t("research.tokenStep2")}{" "}
          <button type="button" className={link} onClick={() => void open("courtlistener_api_help")} data-testid="token-where">
            {t("research.tokenWhere")}
          </button>
        </li>
        <li>{t("research.tokenStep3")}</li>
      </ol>
      <div className="flex flex-wrap items-end gap-2">
        <div className="min-w-64 flex-1">
          <Field label={hasToken ? t("research.tokenSaved", { hint: settings?.token_hint ?? "" }) : t("research.token")}>
            {(props) => (
              <input {...props} className={inputClass} type="password" autoComplete="off" spellCheck={false} value={token} onChange={(e) => setToken(e.target.value)} data-testid="token-input" />
            )}
          </Field>
        </div>
        <Button type="submit" variant="primary" disabled={busy || !token.trim()} data-testid="token-save">
          {busy && <Spinner />}
          {t("common.save")}
        </Button>
        {hasToken && (
          <Button onClick={() => void store(null)} disabled={busy} data-testid="token-remove">
            {t("research.removeToken")}
          </Button>
        )}
      </div>
      {flash && (
        <Note tone={flash.tone} testid="token-note">
          {flash.text}
        </Note>
      )}
      <p className="text-xs text-slate-600">{t("research.privacy")}</p>
      <p className="text-xs text-slate-600">{t("research.limitsNote")}</p>
    </form>
  );
}
