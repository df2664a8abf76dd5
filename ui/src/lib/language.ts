import { app } from "../api/commands";
import { inShell } from "../bridge/bridge";
import { applyLanguage, type Language } from "../i18n";

/**
 * The user's choice of language: the table switches at once and, inside the
 * program, the choice is stored with `set_locale` (a failure is only logged).
 */
export async function chooseLanguage(lang: Language): Promise<void> {
  const chosen = applyLanguage(lang);
  if (!inShell()) return;
  try {
    await app.setLocale(chosen);
  } catch (err) {
    console.error("set_locale failed", err);
  }
}
