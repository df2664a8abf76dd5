// The default values of the settings: the values that fill a document's fields when nothing else
// does, one row per key, with the custom keys of the built-in templates to add.
import { useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { fields } from "../api/commands";
import type { FieldDefault } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys, queryClient } from "../lib/query";
import { Button, Note, Spinner, inputClass } from "../components/ui";
import { BUILTIN_TEMPLATES } from "../documents/builtins";
import { distinctFields, fieldLabel } from "../documents/fields";
import { parseMarkup } from "../documents/markup";

type Saved = FieldDefault;

/** The rows always shown first, in this order. */
export const FIRST_DEFAULT_KEYS = ["custom.city", "lawyer.address", "lawyer.phone"];

/** The label each key has in the built-in templates of `lang`, the first one met. */
export function builtinFieldLabels(lang: string): Map<string, string> {
  const labels = new Map<string, string>();
  for (const tpl of BUILTIN_TEMPLATES) {
    if (tpl.language !== lang) continue;
    for (const entry of distinctFields(parseMarkup(tpl.markup, tpl.language))) if (!labels.has(entry.key)) labels.set(entry.key, entry.label);
  }
  return labels;
}

/** The row keys: the first three, every saved key, then those added during this visit, each once. */
export function defaultRowKeys(saved: Saved[], added: string[]): string[] {
  return [...new Set([...FIRST_DEFAULT_KEYS, ...saved.map((s) => s.key), ...added])];
}

export function DefaultValues() {
  const { t, lang } = useText();
  const [added, setAdded] = useState<string[]>([]);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const query = useQuery({ queryKey: keys.fieldDefaults, queryFn: () => fields.listFieldDefaults() });
  const builtinLabels = useMemo(() => builtinFieldLabels(lang), [lang]);
  const saved = query.data ?? [];
  const rows = defaultRowKeys(saved, added).map((key) => {
    const stored = saved.find((s) => s.key === key);
    return { key, stored, label: stored?.label || builtinLabels.get(key) || fieldLabel(key, lang) };
  });
  const offered = [...builtinLabels].filter(([key]) => key.startsWith("custom.") && !rows.some((r) => r.key === key));

  const send = async (key: string, label: string, value: string) => {
    setBusy(key);
    setError(null);
    try {
      const answer = await fields.saveFieldDefault({ key, label, value });
      queryClient.setQueryData(keys.fieldDefaults, answer);
      setDrafts(({ [key]: _, ...rest }) => rest);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="default-values">
      {error && <Note tone="error" onClose={() => setError(null)} testid="default-values-error">{error}</Note>}
      {query.error && <Note tone="error">{errorText(query.error)}</Note>}
      {query.isPending ? (
        <Spinner />
      ) : (
        <ul className="flex flex-col gap-2">
          {rows.map(({ key, stored, label }) => {
            const value = drafts[key] ?? stored?.value ?? "";
            const changed = value.trim() !== (stored?.value ?? "").trim();
            const id = "default-" + key;
            return (
              <li key={key} className="grid items-center gap-x-3 gap-y-1 sm:grid-cols-[14rem_minmax(0,1fr)_6.5rem]" data-testid="default-row" data-key={key}>
                <label htmlFor={id} className="text-sm font-medium text-slate-700">{label}</label>
                <input
                  id={id}
                  className={inputClass}
                  value={value}
                  placeholder={t("defaults.notSet")}
                  onChange={(e) => setDrafts({ ...drafts, [key]: e.target.value })}
                  data-testid="default-input"
                />
                <span>
                  {changed ? (
                    <Button size="sm" variant="primary" disabled={busy === key} onClick={() => void send(key, label, value)} data-testid="default-save">
                      {t("common.save")}
                    </Button>
                  ) : stored?.value ? (
                    <Button size="sm" disabled={busy === key} onClick={() => void send(key, label, "")} data-testid="default-clear">
                      {t("defaults.clear")}
                    </Button>
                  ) : null}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {offered.length > 0 && (
        <Menu>
          <MenuButton className="self-start rounded px-2 py-1 text-sm font-medium text-brand-dark hover:bg-slate-100" data-testid="default-add">
            {"＋ " + t("defaults.add")}
          </MenuButton>
          <MenuItems anchor={{ to: "bottom start", gap: 4, padding: 8 }} className="z-50 max-h-72 w-72 overflow-y-auto rounded-md bg-white py-1 text-sm shadow-lg ring-1 ring-slate-900/10 focus:outline-none" data-testid="default-add-menu">
            {offered.map(([key, label]) => (
              <MenuItem key={key}>
                <button type="button" className="block w-full px-3 py-1.5 text-left data-focus:bg-slate-100" onClick={() => setAdded([...added, key])} data-testid="default-add-option" data-key={key}>
                  {label}
                </button>
              </MenuItem>
            ))}
          </MenuItems>
        </Menu>
      )}
    </div>
  );
}
