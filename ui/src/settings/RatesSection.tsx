// Billing settings (currency and increment) and the table of work types with their rates.
import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Plus, Receipt } from "lucide-react";
import { archives } from "../api/commands";
import type { RevisionType } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys, queryClient } from "../lib/query";
import { Button, Field, Note, Spinner, inputClass } from "../components/ui";
import { Hint, SectionForm, SettingsSection, SubHeading, useSectionAction } from "./Section";
import { INCREMENTS, newRow, reloadRows, rowChanged, rowInput, type RateRow } from "./rates";


function BillingForm({ onCurrency }: { onCurrency: (currency: string) => void }) {
  const { t } = useText();
  const stored = useQuery({ queryKey: keys.billingSettings, queryFn: () => archives.getBillingSettings() });
  const [currency, setCurrency] = useState("");
  const [increment, setIncrement] = useState(6);
  const { busy, note, setNote, run } = useSectionAction();
  useEffect(() => {
    if (!stored.data) return;
    setCurrency(stored.data.currency);
    setIncrement(stored.data.increment_minutes);
  }, [stored.data]);

  const save = () =>
    run(async () => {
      const saved = await archives.saveBillingSettings({ currency: currency.trim(), increment_minutes: increment });
      queryClient.setQueryData(keys.billingSettings, saved);
      setCurrency(saved.currency);
      setIncrement(saved.increment_minutes);
      onCurrency(saved.currency);
      return t("common.saved");
    });

  const offered = INCREMENTS.includes(increment as (typeof INCREMENTS)[number]) ? [...INCREMENTS] : [...INCREMENTS, increment].sort((a, b) => a - b);
  return (
    <SectionForm onSubmit={() => void save()} className="flex flex-col gap-2">
      <div className="flex flex-wrap items-end gap-3">
        <div className="w-28">
          <Field label={t("rates.currency")} testid="billing-currency">
            {(props) => (
              <input
                {...props}
                className={`${inputClass} uppercase`}
                maxLength={3}
                value={currency}
                disabled={busy || !stored.data}
                onChange={(e) => {
                  setCurrency(e.target.value);
                  setNote(null);
                }}
              />
            )}
          </Field>
        </div>
        <div className="w-44">
          <Field label={t("rates.increment")} testid="billing-increment">
            {(props) => (
              <select
                {...props}
                className={inputClass}
                value={increment}
                disabled={busy || !stored.data}
                onChange={(e) => {
                  setIncrement(Number(e.target.value));
                  setNote(null);
                }}
              >
                {offered.map((m) => (
                  <option key={m} value={m}>
                    {t("rates.minutes", { count: m })}
                  </option>
                ))}
              </select>
            )}
          </Field>
        </div>
        <Button type="submit" disabled={busy || !stored.data} data-testid="billing-save">
          {busy && <Spinner />}
          {t("rates.saveSettings")}
        </Button>
      </div>
      <Hint>{t("rates.incrementHint")}</Hint>
      {stored.error && <Note tone="error">{errorText(stored.error)}</Note>}
      {note && (
        <Note tone={note.tone} testid="billing-note">
          {note.text}
        </Note>
      )}
    </SectionForm>
  );
}

function TypeRow({
  row,
  stored,
  onChange,
  onSaved,
}: {
  row: RateRow;
  stored: RevisionType | undefined;
  onChange: (row: RateRow) => void;
  onSaved: () => void;
}) {
  const { t } = useText();
  const [busy, setBusy] = useState(false);
  const [fault, setFault] = useState<string | null>(null);
  const changed = rowChanged(row, stored);
  const set = (patch: Partial<RateRow>) => {
    onChange({ ...row, ...patch });
    setFault(null);
  };

  const save = async () => {
    const built = rowInput(row);
    if ("problem" in built) {
      setFault(t(built.problem));
      return;
    }
    setBusy(true);
    setFault(null);
    try {
      await archives.saveRevisionType(built.input);
      onSaved();
    } catch (err) {
      setFault(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const cell = "px-2 py-1.5 align-top";
  const label = (key: string) => `${t(key)} — ${row.name_es || row.name_en || t("rates.add")}`;
  return (
    <tr className={row.active ? "" : "opacity-60"} data-testid="rate-row" data-id={row.id ?? ""}>
      <td className={cell}>
        <input className={inputClass} aria-label={label("rates.nameEs")} value={row.name_es} disabled={busy} onChange={(e) => set({ name_es: e.target.value })} data-testid="rate-name-es" />
      </td>
      <td className={cell}>
        <input className={inputClass} aria-label={label("rates.nameEn")} value={row.name_en} disabled={busy} onChange={(e) => set({ name_en: e.target.value })} data-testid="rate-name-en" />
      </td>
      <td className={cell}>
        <select
          className={inputClass}
          aria-label={label("rates.pricing")}
          value={row.pricing}
          disabled={busy}
          onChange={(e) => set({ pricing: e.target.value as RateRow["pricing"] })}
          data-testid="rate-pricing"
        >
          <option value="hourly">{t("rates.hourly")}</option>
          <option value="flat">{t("rates.flat")}</option>
        </select>
      </td>
      <td className={cell}>
        <input
          className={`${inputClass} text-right tabular-nums`}
          aria-label={label("rates.rate")}
          aria-invalid={!!fault}
          inputMode="decimal"
          value={row.rate}
          disabled={busy}
          onChange={(e) => set({ rate: e.target.value })}
          onBlur={() => {
            const built = rowInput(row);
            if ("input" in built) onChange({ ...row, rate: (built.input.rate_cents / 100).toFixed(2) });
          }}
          data-testid="rate-amount"
        />
        {fault && (
          <p className="mt-1 text-xs font-medium text-red-700" role="alert" data-testid="rate-error">
            {fault}
          </p>
        )}
      </td>
      <td className={`${cell} text-center`}>
        <input
          type="checkbox"
          className="mt-2.5 size-4 accent-brand"
          aria-label={label("rates.active")}
          checked={row.active}
          disabled={busy}
          onChange={(e) => set({ active: e.target.checked })}
          data-testid="rate-active"
        />
      </td>
      <td className={`${cell} w-24`}>
        {changed && (
          <Button size="sm" variant="primary" className="mt-1" disabled={busy} onClick={() => void save()} data-testid="rate-save">
            {busy && <Spinner />}
            {t("common.save")}
          </Button>
        )}
      </td>
    </tr>
  );
}

function TypesTable() {
  const { t } = useText();
  const types = useQuery({ queryKey: keys.revisionTypes, queryFn: () => archives.listRevisionTypes(true) });
  const [rows, setRows] = useState<RateRow[]>([]);
  const added = useRef(0);
  // The rows typed into since their last save; a reload keeps what they hold.
  const edited = useRef(new Set<string>());
  // A reload shows the stored rows again; rows added and not yet saved stay below them.
  useEffect(() => {
    if (!types.data) return;
    setRows((current) => reloadRows(current, types.data, edited.current));
  }, [types.data]);

  const stored = new Map((types.data ?? []).map((ty) => [ty.id, ty]));
  const reload = (key: string) => {
    edited.current.delete(key);
    setRows((current) => current.filter((r) => r.id !== null || r.key !== key));
    void queryClient.invalidateQueries({ queryKey: keys.revisionTypes });
  };
  const head = "px-2 py-1.5 text-left text-xs font-medium text-slate-600";
  return (
    <div className="flex flex-col gap-2">
      {types.error && <Note tone="error">{errorText(types.error)}</Note>}
      <div className="overflow-x-auto">
        <table className="w-full min-w-[640px] text-sm" data-testid="rates-table">
          <thead>
            <tr>
              <th className={head}>{t("rates.nameEs")}</th>
              <th className={head}>{t("rates.nameEn")}</th>
              <th className={`${head} w-36`}>{t("rates.pricing")}</th>
              <th className={`${head} w-32`}>{t("rates.rate")}</th>
              <th className={`${head} w-16 text-center`}>{t("rates.active")}</th>
              <th className={`${head} w-24`}>
                <span className="sr-only">{t("common.save")}</span>
              </th>
            </tr>
          </thead>
          <tbody className="divide-y divide-slate-100">
            {rows.map((row) => (
              <TypeRow
                key={row.key}
                row={row}
                stored={row.id ? stored.get(row.id) : undefined}
                onChange={(next) => {
                  edited.current.add(row.key);
                  setRows((current) => current.map((r) => (r.key === row.key ? next : r)));
                }}
                onSaved={() => reload(row.key)}
              />
            ))}
          </tbody>
        </table>
      </div>
      <div>
        <Button
          size="sm"
          onClick={() => setRows((current) => [...current, newRow(`new-${++added.current}`)])}
          disabled={!types.data}
          data-testid="rates-add"
        >
          <Plus aria-hidden className="size-3.5" />
          {t("rates.add")}
        </Button>
      </div>
    </div>
  );
}

export function RatesSection({ onCurrency }: { onCurrency: (currency: string) => void }) {
  const { t } = useText();
  return (
    <SettingsSection id="rates" title={t("rates.title")} icon={<Receipt />}>
      <Hint>{t("rates.hint")}</Hint>
      <BillingForm onCurrency={onCurrency} />
      <SubHeading>{t("settings.rates")}</SubHeading>
      <TypesTable />
    </SettingsSection>
  );
}
