// The detail fields of each kind of archive, in the order of the form.
import type { ArchiveKind } from "../api/schemas";
import { useText } from "../i18n/react";
import { inputClass } from "../components/ui";

type FieldKind = "text" | "date" | "email" | "lines2" | "lines3";

export const DETAIL_FIELDS: Record<ArchiveKind, [string, FieldKind][]> = {
  person: [
    ["first_name", "text"],
    ["last_name", "text"],
    ["id_number", "text"],
    ["date_of_birth", "date"],
    ["phone", "text"],
    ["email", "email"],
    ["address", "lines2"],
    ["occupation", "text"],
    ["notes", "lines3"],
  ],
  entity: [
    ["legal_name", "text"],
    ["entity_type", "text"],
    ["registration_number", "text"],
    ["tax_id", "text"],
    ["representative_name", "text"],
    ["representative_title", "text"],
    ["phone", "text"],
    ["email", "email"],
    ["address", "lines2"],
    ["notes", "lines3"],
  ],
};

export type DetailValues = Record<string, string>;

/** The detail fields of a kind, every one a text ("" when absent). */
export function detailValues(kind: ArchiveKind, stored?: Record<string, string | null | undefined> | null): DetailValues {
  const out: DetailValues = {};
  for (const [name] of DETAIL_FIELDS[kind]) out[name] = stored?.[name] ?? "";
  return out;
}

export function DetailFields({
  kind,
  values,
  onChange,
  disabled = false,
}: {
  kind: ArchiveKind;
  values: DetailValues;
  onChange: (values: DetailValues) => void;
  disabled?: boolean;
}) {
  const { t } = useText();
  return (
    <div className="grid grid-cols-1 gap-x-4 gap-y-3 sm:grid-cols-2">
      {DETAIL_FIELDS[kind].map(([name, type]) => {
        const id = `detail-${name}`;
        const common = {
          id,
          name,
          disabled,
          value: values[name] ?? "",
          className: inputClass,
          "data-testid": id,
        };
        const set = (v: string) => onChange({ ...values, [name]: v });
        return (
          <div key={name} className={`flex flex-col gap-1 ${type.startsWith("lines") ? "sm:col-span-2" : ""}`}>
            <label htmlFor={id} className="text-[13px] font-medium text-slate-700">
              {t("details." + name)}
            </label>
            {type.startsWith("lines") ? (
              <textarea {...common} rows={type === "lines2" ? 2 : 3} onChange={(e) => set(e.target.value)} />
            ) : (
              <input {...common} type={type} onChange={(e) => set(e.target.value)} />
            )}
          </div>
        );
      })}
    </div>
  );
}
