import { useTranslation } from "react-i18next";
import { exists, text, toLanguage, type Language, type Values } from "./index";

/** Texts for a component; it renders again whenever the language changes. */
export function useText(): { t: (key: string, values?: Values) => string; exists: (key: string) => boolean; lang: Language } {
  const { i18n } = useTranslation();
  return { t: text, exists, lang: toLanguage(i18n.language) };
}
