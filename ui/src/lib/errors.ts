// The one rule by which every failure becomes a sentence for the user.
import { exists, text } from "../i18n";
import { formatSize, formatWait } from "./format";

const MAX_MESSAGE = 240;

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

/** The detail text of a rejection, or null when it carries none. */
export function errorDetail(rejection: unknown): string | null {
  return isObject(rejection) && typeof rejection.detail === "string" ? rejection.detail : null;
}

/** The sentence for a failed opening of an outside page: the only disk-free failure is the browser's. */
export function linkErrorText(rejection: unknown): string {
  if (errorCode(rejection) !== "io") return errorText(rejection);
  console.error(rejection);
  return text("errorHints.openLink");
}
