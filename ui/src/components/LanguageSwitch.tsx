import { Languages } from "lucide-react";
import { LANGUAGES, type Language } from "../i18n";
import { useText } from "../i18n/react";
import { chooseLanguage } from "../lib/language";

const LANGUAGE_NAMES: Record<Language, string> = { es: "Español", en: "English" };

export function LanguageSwitch({ disabled = false, title }: { disabled?: boolean; title?: string }) {
  const { t, lang } = useText();
  return (
    <div role="group" aria-label={t("common.language")} className="flex items-center gap-1" title={title}>
      <Languages aria-hidden className="size-4 text-slate-500" />
      <div className="flex rounded-md border border-slate-200 bg-white p-0.5">
        {LANGUAGES.map((code) => (
          <button
            key={code}
            type="button"
            data-lang={code}
            aria-pressed={lang === code}
            title={title ?? LANGUAGE_NAMES[code]}
            disabled={disabled}
            onClick={() => void chooseLanguage(code)}
            className={
              "rounded px-2 py-0.5 text-xs font-semibold uppercase tracking-wide disabled:cursor-not-allowed disabled:opacity-50 " +
              (lang === code ? "bg-brand text-white" : "text-slate-600 hover:bg-slate-100")
            }
          >
            {code}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ProductMark({ size = "md" }: { size?: "md" | "lg" }) {
  const box = size === "lg" ? "size-10 text-xl" : "size-7 text-sm";
  return (
    <span aria-hidden className={`inline-flex ${box} items-center justify-center rounded-md bg-brand font-serif font-bold text-white shadow-sm`}>
      Q
    </span>
  );
}
