import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, type MockBridge } from "../bridge/mock";
import { api } from "./commands";
import { invoke, AnswerShapeError } from "./invoke";

// The command table of the page: group, command, argument members in order.
const TABLE = `
app app_status
app set_locale locale
app setup profile password locale
app unlock password
app recover recoveryKey newPassword
app change_password current newPassword
app lock
app try_auto_unlock
app set_lock_policy policy password
app get_profile
app update_profile profile
app backup_now
archives list_archives query kind
archives create_archive input
archives get_archive id
archives update_archive id input
archives open_archive id
archives current_session
archives heartbeat
archives close_preview sessionId
archives close_session sessionId lines summary caseId
archives list_sessions archiveId
archives archive_activity archiveId
archives case_status_history archiveId
archives verify_log
archives list_revision_types includeInactive
archives save_revision_type input
archives get_billing_settings
archives save_billing_settings settings
archives list_notes archiveId caseFilter
archives create_note archiveId caseId body
archives update_note noteId body
archives delete_note noteId
archives note_revisions noteId
archives edit_session sessionId edit
archives session_revisions sessionId
archives set_session_amounts sessionId amountsCents reason
archives set_archive_photo archiveId photo
archives archive_photo archiveId
archives export_archives ids lang
archives delete_archives ids password
documents list_documents archiveId caseFilter
documents search_documents archiveId caseFilter query
documents get_document id
documents create_document archiveId caseId title bodyJson templateRef
documents move_document id caseId
documents copy_document id caseId
documents update_document id title bodyJson
documents delete_document id
documents document_revisions id
documents export_document id format lang fileName
documents list_templates
documents save_template input
documents delete_template id
fields field_memory archiveId
fields list_field_defaults
fields save_field_default input
cases list_cases archiveId
cases create_case archiveId input
cases update_case id input
cases delete_case id
attachments list_attachments archiveId caseFilter
attachments attachment_preview id
attachments search_attachments archiveId caseFilter query
attachments pick_files
attachments attachment_name_clashes archiveId caseId names
attachments import_pending token archiveId caseId skip
attachments move_attachment id caseId
attachments copy_attachment id caseId
attachments delete_attachment id
attachments save_attachment_copy id
attachments list_annotations attachmentId
attachments create_annotation attachmentId anchor body
attachments update_annotation id anchor body
attachments delete_annotation id
attachments annotation_revisions id
attachments media_base
reports report filter
reports report_totals filter ranges
reports export_report req
backups create_backup
backups choose_backup
backups restore_backup token password
cloud cloud_backup_state
cloud cloud_backups
cloud cloud_backup_now
cloud cloud_backup_cancel
cloud cloud_backup_set_auto on
cloud cloud_backup_delete id
cloud cloud_backup_fetch id
cloud cloud_sync_set on
cloud cloud_join
cloud cloud_share
cloud cloud_sync_now
cloud cloud_sync_before_close
research research_settings
research save_research_token token
research research_categories
research research_courts
research research_usage
research research_search params
research research_opinion id
research research_cluster id
research research_save_opinion archiveId caseId hit
research research_save_docket archiveId caseId hit
research research_attach_pdf archiveId caseId path title
research list_research_items archiveId caseFilter
research get_research_item id
research move_research_item id caseId
research copy_research_item id caseId
research delete_research_item id
research add_research_quote itemId opinionId quote note
research update_research_quote id note
research delete_research_quote id
research research_quote_revisions id
research research_open_link target path
`
  .trim()
  .split("\n")
  .map((line) => {
    const [group, cmd, ...args] = line.trim().split(/\s+/);
    return { group: group!, cmd: cmd!, args };
  });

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
  it("cover the 116 commands once each", () => {
    expect(TABLE).toHaveLength(116);
    expect(new Set(TABLE.map((r) => r.cmd)).size).toBe(116);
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
    mock.script({ app_status: { value: { stage: "sleeping", locale: "es" } } });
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
