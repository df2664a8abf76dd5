// The detail fields of each kind of archive, in the order of the form.
import type { ArchiveKind, EntityDetails, PersonDetails } from "../api/schemas";
import { useState } from "react";
import { useText } from "../i18n/react";
import { dateFieldText, parseDateField } from "../lib/format";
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
export function detailValues(kind: ArchiveKind, stored?: PersonDetails | EntityDetails | null): DetailValues {
  const out: DetailValues = {};
  for (const [name] of DETAIL_FIELDS[kind]) {
    const value = stored?.[name];
    out[name] = typeof value === "string" ? value : "";
  }
  return out;
}

/**
 * A date typed in the order of the page's language (the browser's date input follows the
 * system's locale instead). The stored value stays YYYY-MM-DD; a text that is no date is
 * marked and not passed on.
 */
function DateInput({
  value,
  onValue,
  ...rest
}: { value: string; onValue: (v: string) => void; id: string; name: string; disabled: boolean; className: string; "data-testid": string }) {
  const { t, lang } = useText();
  const [text, setText] = useState(() => dateFieldText(value, lang));
  const [shownLang, setShownLang] = useState(lang);
  if (shownLang !== lang) {
    setShownLang(lang);
    setText(dateFieldText(parseDateField(text, shownLang) ?? value, lang));
  }
  const invalid = text.trim() !== "" && parseDateField(text, lang) === null;
  const errorId = `${rest.id}-error`;
  return (
    <>
      <input
        {...rest}
        type="text"
        inputMode="numeric"
        placeholder={t("details.datePattern")}
        value={text}
        aria-invalid={invalid}
        aria-describedby={invalid ? errorId : undefined}
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          const iso = parseDateField(next, lang);
          if (iso !== null) onValue(iso);
          else if (next.trim() === "") onValue("");
        }}
      />
      {invalid && (
        <p id={errorId} className="text-xs font-medium text-red-700" data-testid="field-error">
          {t("details.dateInvalid")}
        </p>
      )}
    </>
  );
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
            ) : type === "date" ? (
              <DateInput {...common} onValue={set} />
            ) : (
              <input {...common} type={type} onChange={(e) => set(e.target.value)} />
            )}
          </div>
        );
      })}
    </div>
  );
}
