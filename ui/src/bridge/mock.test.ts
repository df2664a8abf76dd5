import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { answerFault, createMockBridge, defaultScript, MockAnswerError, type MockScript } from "./mock";
import { demoAnswers, mockArchiveRows } from "./mockData";

const manifest = JSON.parse(readFileSync(new URL("../../../resources/commands.json", import.meta.url), "utf8")) as {
  commands: { name: string; args: [string, string][] }[];
};
const argNames = new Map(manifest.commands.map((c) => [c.name, c.args.map(([name]) => name.replace(/\?$/, ""))]));

// Representative arguments by name, for the answers that are functions of their arguments.
const ARCHIVE = mockArchiveRows(1)[0]!.id;
const ARGS: Record<string, unknown> = {
  archiveId: ARCHIVE,
  id: ARCHIVE,
  ids: [ARCHIVE],
  query: "",
  kind: null,
  caseFilter: "all",
  caseId: null,
  includeInactive: true,
  body: "Nota de prueba",
  title: "Escrito",
  bodyJson: '{"type":"doc","content":[]}',
  templateRef: null,
  fileName: "escrito.docx",
  target: "rama_judicial",
  path: null,
  from: "2025-01-01",
  to: "2025-12-31",
  page: 1,
  sessionId: "0190a1b2-0000-7000-8000-000000000001",
  profile: { full_name: "Ana Ruiz", email: "ana@example.com", firm_name: "Ruiz & Asociados", bar_number: "12345" },
};

// The record arguments of the commands that take one.
const INPUTS: Record<string, Record<string, unknown>> = {
  create_archive: { input: { kind: "person", display_name: "Ana Ruiz", reference: "" } },
  update_archive: { input: { kind: "person", display_name: "Ana Ruiz", reference: "", person: null, entity: null } },
  create_case: { input: { title: "Desalojo", reference: "", description: "", status: "open" } },
  update_case: { input: { title: "Desalojo", reference: "", description: "", status: "closed" } },
  save_template: { input: { id: null, name: "Poder", category: "general", locale: "es", body_json: '{"type":"doc","content":[]}' } },
  save_field_default: { input: { key: "tribunal", label: "Tribunal", value: "Supremo" } },
  save_billing_settings: { settings: { currency: "usd", increment_minutes: 6 } },
  save_revision_type: { input: { id: null, name_es: "Llamada", name_en: "Call", pricing: "hourly", rate_cents: 9000, active: true } },
};

/** Every answer of `script` that needs no state: "command: fault" for each that does not fit. */
function faultsOf(script: MockScript): string[] {
  const faults: string[] = [];
  for (const [cmd, answer] of Object.entries(script)) {
    let value: unknown;
    if (typeof answer === "function") {
      if (!argNames.has(cmd)) continue; // the mock's own hooks (__set_archives, …) change its state
      const args = { ...Object.fromEntries((argNames.get(cmd) ?? []).map((name) => [name, ARGS[name] ?? null])), ...INPUTS[cmd] };
      try {
        value = JSON.parse(JSON.stringify(answer(args) ?? null));
      } catch {
        continue; // needs state these arguments do not give
      }
    } else if ("value" in answer) {
      value = answer.value;
    } else {
      continue;
    }
    const fault = answerFault(cmd, value);
    if (fault !== null) faults.push(`${cmd}: ${fault}`);
  }
  return faults;
}

describe("the mock bridge's answers", () => {
  it("fit their commands' answer schemas, in the default script and the demo practice", () => {
    expect(faultsOf(defaultScript())).toEqual([]);
    expect(faultsOf(demoAnswers())).toEqual([]);
  });

  it("are refused, naming the command and the first fault's path, when they do not fit", async () => {
    const mock = createMockBridge({
      get_profile: { value: { id: "p", full_name: "Ana", email: 1, firm_name: "", bar_number: "", created_at: "", updated_at: "" } },
      list_archives: () => [{ id: "a", kind: "person" }],
      try_auto_unlock: { raw: "yes" },
    });
    await expect(mock.invoke("get_profile", {})).rejects.toThrow(new MockAnswerError("get_profile", "email: Invalid input: expected string, received number"));
    await expect(mock.invoke("list_archives", {})).rejects.toThrow(/^the mock answer of list_archives does not fit its schema: 0\.display_name: /);
    expect(mock.faults).toHaveLength(2);
    // A raw answer is for the tests of the page's own check, and so are the shell's own operations.
    await expect(mock.invoke("try_auto_unlock", {})).resolves.toBe("yes");
    mock.script({ "plugin:updater|check": { value: { version: "2.0.0", rid: 1 } } });
    await expect(mock.invoke("plugin:updater|check", {})).resolves.toEqual({ version: "2.0.0", rid: 1 });
  });
});
