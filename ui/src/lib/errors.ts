// The one rule by which every failure becomes a sentence for the user.
import { ERROR_MESSAGES, IMPORT_MAX_FILES } from "../api/names";
import { exists, text, type Values } from "../i18n";
import { formatSize, formatWait } from "./format";

const MAX_MESSAGE = 240;

// The back end's validation texts that the page words itself; any other follows the general text.
const VALIDATION_TEXTS: Record<string, { key: string; values?: Values }> = {
  "choose a place outside the program's data folder": { key: "errorHints.insideDataFolder" },
  "too many files": { key: "errorHints.tooManyFiles", values: { max: IMPORT_MAX_FILES } },
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function messageOf(rejection: unknown): string {
  let message = "";
  if (typeof rejection === "string") message = rejection;
  else if (rejection instanceof Error) message = rejection.message;
  message = message.replace(/\s+/g, " ").trim();
  if (message.length > MAX_MESSAGE) message = message.slice(0, MAX_MESSAGE - 1) + "…";
  return message;
}

/** The sentence for a rejected call in the current language. */
export function errorText(rejection: unknown): string {
  if (isObject(rejection) && typeof rejection.code === "string" && exists("errors." + rejection.code)) {
    const code = rejection.code;
    const values: Record<string, unknown> = {};
    if (isObject(rejection.values)) {
      for (const [name, value] of Object.entries(rejection.values)) {
        values[name] = name.endsWith("_bytes") && typeof value === "number" ? formatSize(value) : value;
      }
    }
    const retryAfter = rejection.retry_after;
    let sentence =
      code === "rate_limited" && typeof retryAfter === "number" && retryAfter !== 0
        ? text("errors.rate_limited_wait", { time: formatWait(retryAfter) })
        : text("errors." + code, values);
    if (code === "validation") {
      const subject = errorSubject(rejection);
      const known = subject === null ? undefined : VALIDATION_TEXTS[subject];
      if (known) return text(known.key, known.values);
      if (subject) return `${sentence} (${subject})`;
    }
    const detail = rejection.detail;
    // The back end refuses a search with no token at all before it sends anything; only an answer
    // of the service carries a detail.
    if (code === "source_auth" && !detail) return text("errorHints.noToken");
    if (typeof detail === "string" && detail !== "") {
      sentence +=
        code === "source_auth" || code === "rate_limited" ? ` (CourtListener: «${detail}»)` : ` (${detail})`;
    }
    if (code === "keychain") sentence += " " + text("errorHints.keychain");
    return sentence;
  }
  console.error(rejection);
  // An answer that does not have the shape the page expects: the detail stays in the console.
  if (rejection instanceof Error && (rejection.name === "ZodError" || rejection.name === "AnswerShapeError")) return text("errorHints.unreadable");
  const message = messageOf(rejection);
  // The back end's answer for a command it does not know: page and program do not match.
  const unknown = /^Command (\S+) not found$/.exec(message);
  if (unknown) return text("common.unknownCommand", { command: unknown[1] });
  return message ? `${text("errors.unknown")} (${message})` : text("errors.unknown");
}

/** The error code of a rejection, or null when it carries none. */
export function errorCode(rejection: unknown): string | null {
  return isObject(rejection) && typeof rejection.code === "string" ? rejection.code : null;
}

/**
 * The text an error object's message carries in its code's place {0}: "too many files" of
 * "invalid input: too many files". Null when the message is not of its code's form.
 */
export function errorSubject(rejection: unknown): string | null {
  if (!isObject(rejection) || typeof rejection.code !== "string" || typeof rejection.message !== "string") return null;
  const template: string | undefined = (ERROR_MESSAGES as Record<string, string>)[rejection.code];
  const [before, after, ...more] = template?.split("{0}") ?? [];
  if (before === undefined || after === undefined || more.length > 0 || /\{\d\}/.test(before + after)) return null;
  const message = rejection.message;
  if (message.length < before.length + after.length || !message.startsWith(before) || !message.endsWith(after)) return null;
  return message.slice(before.length, message.length - after.length);
}

/** The sentence for a failed opening of an outside page: the only disk-free failure is the browser's. */
export function linkErrorText(rejection: unknown): string {
  if (errorCode(rejection) !== "io") return errorText(rejection);
  console.error(rejection);
  return text("errorHints.openLink");
}
