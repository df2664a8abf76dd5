// Scripted answers of the settings view's commands, with the little state they change.
import type { MockScript } from "./mock";
import { MOCK_REVISION_TYPES } from "./mockData";

const invalidPassword = { code: "invalid_password", message: "invalid password", detail: null, retry_after: null, values: null };

export function settingsMockAnswers(): MockScript {
  let types = MOCK_REVISION_TYPES.map((t) => ({ ...t }));
  let billing = { currency: "USD", increment_minutes: 6 };
  let password = "correcto caballo";
  let added = 0;
  return {
    update_profile: (args) => ({
      id: "0190a1b2-0000-7000-8000-000000000000",
      ...(args.profile as Record<string, string>),
      created_at: "2025-01-10T15:00:00Z",
      updated_at: new Date().toISOString(),
    }),
    get_billing_settings: () => billing,
    save_billing_settings: (args) => {
      const s = args.settings as { currency: string; increment_minutes: number };
      billing = { currency: s.currency.toUpperCase(), increment_minutes: s.increment_minutes };
      return billing;
    },
    list_revision_types: (args) => (args.includeInactive ? types : types.filter((t) => t.active)),
    save_revision_type: (args) => {
      const input = args.input as (typeof types)[number] & { id: string | null };
      const id = input.id ?? `custom-${++added}`;
      const row = { ...input, id, sort_order: types.find((t) => t.id === id)?.sort_order ?? types.length + 1 };
      types = types.some((t) => t.id === id) ? types.map((t) => (t.id === id ? row : t)) : [...types, row];
      return row;
    },
    change_password: (args) => {
      if (args.current !== password) throw invalidPassword;
      password = String(args.newPassword);
      return null;
    },
    set_lock_policy: (args) => {
      if (args.password !== password) throw invalidPassword;
      return args.policy;
    },
    create_backup: {
      value: {
        path: "/Users/ana/Documents/Quorvel-2025-06-02.quorvel",
        summary: { created_at: "2025-06-02T14:00:00Z", app_version: "1.1.2", schema_version: 12, firm_name: "Ruiz & Asociados", attachments: 214, total_size: 734003200 },
      },
    },
    backup_now: { value: "/mock/Quorvel/backups/quorvel-20250602-140000.db" },
    verify_log: { value: { ok: true, entries: 1284, first_invalid_seq: null } },
    research_settings: { value: { has_token: false, token_hint: null, has_builtin_token: true } },
    "plugin:updater|download_and_install": { value: null },
    "plugin:process|restart": { value: null },
  };
}
