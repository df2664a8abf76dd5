import { z } from "zod";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { applyLanguage } from "../i18n";
import { readFileSync } from "node:fs";
import { errorSubject, errorText, linkErrorText } from "./errors";
import { AnswerShapeError } from "../api/invoke";

const errorObject = (code: string, more: Record<string, unknown> = {}) => ({
  code,
  message: `message of ${code}`,
  detail: null,
  retry_after: null,
  values: null,
  ...more,
});

const cases: { name: string; lang: "es" | "en"; rejection: unknown; expected: string }[] = [
  {
    name: "rate_limited with a wait of 95 s rounds up to minutes",
    lang: "es",
    rejection: errorObject("rate_limited", { retry_after: 95 }),
    expected: "CourtListener está limitando las consultas de su cuenta. Podrá consultar de nuevo en unos 2 min.",
  },
  {
    name: "rate_limited with a short wait in English",
    lang: "en",
    rejection: errorObject("rate_limited", { retry_after: 30 }),
    expected: "CourtListener is limiting your account's requests. You can search again in about 30 s.",
  },
  {
    name: "rate_limited without a wait gives the plain text",
    lang: "es",
    rejection: errorObject("rate_limited"),
    expected: "CourtListener está limitando las consultas de su cuenta. Espere un momento e intente de nuevo.",
  },
  {
    name: "rate_limited with a zero wait gives the plain text",
    lang: "en",
    rejection: errorObject("rate_limited", { retry_after: 0 }),
    expected: "CourtListener is limiting your account's requests. Wait a moment and try again.",
  },
  {
    name: "rate_limited with a detail puts it in guillemets",
    lang: "en",
    rejection: errorObject("rate_limited", { retry_after: 4000, detail: "Slow down" }),
    expected:
      "CourtListener is limiting your account's requests. You can search again in about 1 h 07 min. (CourtListener: «Slow down»)",
  },
  {
    name: "cloud_too_large shows the limit as a size",
    lang: "es",
    rejection: errorObject("cloud_too_large", { values: { max_bytes: 5368709120 } }),
    expected: "La copia es más grande de lo que se permite en la nube (5.00 GB).",
  },
  {
    name: "cloud_quota formats both byte values",
    lang: "en",
    rejection: errorObject("cloud_quota", { values: { quota_bytes: 10737418240, used_bytes: 10485760 } }),
    expected: "Your cloud space is full (10.0 MB of 10.00 GB). Delete the backups you no longer need.",
  },
  {
    name: "a detail of another code follows in parentheses",
    lang: "es",
    rejection: errorObject("not_found", { detail: "document" }),
    expected: "No se encontró el elemento. (document)",
  },
  {
    name: "source_auth with a detail",
    lang: "en",
    rejection: errorObject("source_auth", { detail: "Invalid token." }),
    expected: "CourtListener refused access. Check your token in Settings → Legal research. (CourtListener: «Invalid token.»)",
  },
  {
    name: "an empty detail adds nothing",
    lang: "en",
    rejection: errorObject("server", { detail: "" }),
    expected: "The Quorvel server answered with an error. Try again later.",
  },
  {
    name: "a plain-text rejection of the shell shows the unknown-error text with it",
    lang: "es",
    rejection:
      "invalid args `archiveId` for command `list_cases`: command list_cases missing required key archiveId",
    expected:
      "Ocurrió un error inesperado. (invalid args `archiveId` for command `list_cases`: command list_cases missing required key archiveId)",
  },
  {
    name: "a command the program does not know says that window and program do not match",
    lang: "es",
    rejection: "Command research_search not found",
    expected: "Quorvel no pudo hacer esta acción: esta ventana y el programa instalado no coinciden («research_search» no existe). Reinstale Quorvel.",
  },
  {
    name: "a search refused before anything was sent says a token is needed and where",
    lang: "en",
    rejection: errorObject("source_auth"),
    expected: "Searching needs a CourtListener token: nothing was sent. Add it in Settings → Legal research.",
  },
  {
    name: "a keyring failure says what the keyring is for and that the password still works",
    lang: "es",
    rejection: errorObject("keychain"),
    expected:
      "No se pudo usar el llavero del sistema para recordar la clave. El llavero del sistema guarda la clave para que Quorvel abra sin pedir la contraseña en esta computadora. Su contraseña sigue funcionando.",
  },
  {
    name: "an answer of the wrong shape gives a short sentence, not the validation dump",
    lang: "en",
    rejection: (() => {
      try {
        z.object({ type: z.literal("paragraph") }).parse({});
      } catch (err) {
        return err;
      }
    })(),
    expected: "Quorvel's answer could not be read.",
  },
  {
    name: "an answer the command's generated schema refuses gives the same sentence",
    lang: "en",
    rejection: new AnswerShapeError("attachment_preview", "blocks.0.heading: Invalid input"),
    expected: "Quorvel's answer could not be read.",
  },
  {
    name: "an exception gives its message with white space folded",
    lang: "en",
    rejection: new Error("  disk\n\n  gone\t away "),
    expected: "An unexpected error occurred. (disk gone away)",
  },
  {
    name: "an object whose code has no text gives the unknown-error text alone",
    lang: "en",
    rejection: errorObject("brand_new_code"),
    expected: "An unexpected error occurred.",
  },
  {
    name: "an object without a code gives the unknown-error text alone",
    lang: "es",
    rejection: { message: "what" },
    expected: "Ocurrió un error inesperado.",
  },
  {
    name: "an empty text gives the unknown-error text alone",
    lang: "es",
    rejection: "   ",
    expected: "Ocurrió un error inesperado.",
  },
  {
    name: "null gives the unknown-error text alone",
    lang: "en",
    rejection: null,
    expected: "An unexpected error occurred.",
  },
  {
    name: "a long message is cut to 239 characters and an ellipsis",
    lang: "en",
    rejection: "x".repeat(300),
    expected: `An unexpected error occurred. (${"x".repeat(239)}…)`,
  },
  {
    name: "a message of exactly 240 characters stays whole",
    lang: "en",
    rejection: "y".repeat(240),
    expected: `An unexpected error occurred. (${"y".repeat(240)})`,
  },
];

describe("errorText and linkErrorText", () => {
  beforeAll(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterAll(() => {
    vi.restoreAllMocks();
    applyLanguage("es");
  });

  it.each(cases)("$name", ({ lang, rejection, expected }) => {
    applyLanguage(lang);
    expect(errorText(rejection)).toBe(expected);
  });

  it("logs rejections that are not error objects with a known code", () => {
    const log = vi.mocked(console.error);
    log.mockClear();
    errorText(errorObject("locked"));
    expect(log).not.toHaveBeenCalled();
    errorText("Command nope not found");
    expect(log).toHaveBeenCalledWith("Command nope not found");
  });

  it.each([
    ["a failed start of the browser is no disk error", errorObject("io"), "No se pudo abrir el navegador web para mostrar la página."],
    ["any other failure keeps its own sentence", errorObject("validation"), "Revise los datos introducidos."],
  ])("an outside link: %s", (_name, rejection, expected) => {
    applyLanguage("es");
    expect(linkErrorText(rejection)).toBe(expected);
  });
});

// The back end's own refusals (written by its test TheRefusalsThePageIsTestedWith).
const refusals = JSON.parse(readFileSync(new URL("../../e2e/fixtures/refusals.json", import.meta.url), "utf8")) as Record<string, unknown>;

describe("the back end's validation refusals", () => {
  afterAll(() => applyLanguage("es"));

  it.each([
    ["inside_data_folder", "es", "No se puede guardar en la carpeta de datos de Quorvel ni en una carpeta dentro de ella. Elija otro lugar, por ejemplo Documentos."],
    ["inside_data_folder", "en", "Quorvel cannot save into its data folder or a folder inside it. Choose another place, such as Documents."],
    ["too_many_files", "es", "Se pueden adjuntar como máximo 100 archivos a la vez; no se adjuntó ninguno. Elija 100 o menos y adjunte los demás después."],
    ["too_many_files", "en", "At most 100 files can be attached at once; none were attached. Choose 100 or fewer and attach the rest afterwards."],
    ["files_expired", "es", "Revise los datos introducidos. (files expired)"],
    ["name_too_long", "en", "Please check the information entered. (display_name is too long)"],
  ])("%s in %s", (name, lang, expected) => {
    applyLanguage(lang);
    expect(errorText(refusals[name])).toBe(expected);
  });

  it.each([
    ["the text of a validation", refusals.name_too_long, "display_name is too long"],
    ["the subject of a not_found", { code: "not_found", message: "attachment not found" }, "attachment"],
    ["a message not of its code's form", { code: "validation", message: "title is required" }, null],
    ["a code whose message holds no text", { code: "locked", message: "the database is locked" }, null],
    ["a code whose message has numbers besides", { code: "migration_failed", message: "migration to schema v3 failed, no changes were made: x" }, null],
    ["an unknown code", { code: "brand_new", message: "invalid input: x" }, null],
    ["no error object", "invalid input: x", null],
  ])("errorSubject: %s", (_name, rejection, expected) => {
    expect(errorSubject(rejection)).toBe(expected);
  });
});
