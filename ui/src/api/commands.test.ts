import { readFileSync } from "node:fs";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, type MockBridge } from "../bridge/mock";
import { api } from "./commands";
import { invoke, AnswerShapeError } from "./invoke";

// The one list of commands, from which the wrappers are generated.
const manifest = JSON.parse(readFileSync(new URL("../../../resources/commands.json", import.meta.url), "utf8")) as {
  commands: { name: string; group: string; args: [string, string][] }[];
};
const TABLE = manifest.commands.map((c) => ({ group: c.group, cmd: c.name, args: c.args.map(([name]) => name.replace(/\?$/, "")) }));

const camel = (snake: string) => snake.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
type Wrapper = (...args: unknown[]) => Promise<unknown>;
const groups = api as unknown as Record<string, Record<string, Wrapper>>;

let mock: MockBridge;
beforeEach(() => {
  mock = createMockBridge({});
  installBridge(mock);
});
afterAll(() => installBridge(null));

describe("page operations", () => {
  it("cover the commands of the list once each", () => {
    expect(TABLE.length).toBeGreaterThan(100);
    expect(new Set(TABLE.map((r) => r.cmd)).size).toBe(TABLE.length);
    const wrappers = Object.entries(groups).flatMap(([g, ops]) => Object.keys(ops).map((op) => `${g}.${op}`));
    expect(wrappers.sort()).toEqual(TABLE.map((r) => `${r.group}.${camel(r.cmd)}`).sort());
  });

  it.each(TABLE)("$group.$cmd sends its arguments by name", async ({ group, cmd, args }) => {
    const wrapper = groups[group]?.[camel(cmd)];
    expect(wrapper, `${group}.${camel(cmd)}`).toBeTypeOf("function");
    const values = args.map((name, i) => `${name}-value-${i}`);
    await wrapper!(...values).catch(() => undefined);
    expect(mock.calls).toHaveLength(1);
    const call = mock.calls[0]!;
    expect(call.cmd).toBe(cmd);
    expect(Object.keys(call.args)).toEqual(args);
    expect(Object.values(call.args)).toEqual(values);
  });

  it("sends path null to research_open_link when none is given", async () => {
    mock.script({ research_open_link: { value: "https://example.org" } });
    await expect(api.research.researchOpenLink("rama_judicial")).resolves.toBe("https://example.org");
    expect(mock.calls[0]!.args).toEqual({ target: "rama_judicial", path: null });
  });
});

describe("answers", () => {
  it("pass a well-formed answer on", async () => {
    mock.script({ try_auto_unlock: { value: true } });
    await expect(api.app.tryAutoUnlock()).resolves.toBe(true);
  });

  it("refuse an answer of the wrong shape", async () => {
    mock.script({ app_status: { raw: { stage: "sleeping", locale: "es" } } });
    await expect(api.app.appStatus()).rejects.toBeInstanceOf(AnswerShapeError);
  });

  it("keep members the page does not know", async () => {
    mock.script({ get_billing_settings: { value: { currency: "USD", increment_minutes: 6, extra: 1 } } });
    await expect(api.archives.getBillingSettings()).resolves.toEqual({ currency: "USD", increment_minutes: 6, extra: 1 });
  });

  it("pass the error object of a failed command unchanged", async () => {
    const error = { code: "locked", detail: null, message: "locked", retry_after: null, values: null };
    mock.script({ list_cases: { reject: error } });
    await expect(api.cases.listCases("a")).rejects.toEqual(error);
  });

  it("reject an unknown command with the shell's text", async () => {
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
  });

  it("reject every call when the page is outside the program", async () => {
    installBridge(null);
    await expect(api.app.appStatus()).rejects.toThrow(/not running inside/);
  });
});
