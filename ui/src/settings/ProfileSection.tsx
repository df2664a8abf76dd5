// The practice profile: the four fields of the set-up wizard under its rules.
import { useState } from "react";
import { UserRound } from "lucide-react";
import { app, type ProfileInput } from "../api/commands";
import type { Profile } from "../api/schemas";
import { useText } from "../i18n/react";
import { PROFILE_FIELDS, profileProblems, without, type Problem, type ProfileField } from "../lib/validation";
import { Field, inputClass } from "../components/ui";
import { SectionForm, SettingsSection, SubmitRow, useSectionAction } from "./Section";

const LABELS: Record<ProfileField, string> = {
  full_name: "fields.fullName",
  email: "fields.email",
  firm_name: "fields.firmName",
  bar_number: "fields.barNumber",
};

function inputOf(profile: Profile | null): ProfileInput {
  return {
    full_name: profile?.full_name ?? "",
    email: profile?.email ?? "",
    firm_name: profile?.firm_name ?? "",
    bar_number: profile?.bar_number ?? "",
  };
}

export function ProfileSection({ profile, onSaved }: { profile: Profile | null; onSaved: (profile: Profile) => void }) {
  const { t } = useText();
  const [values, setValues] = useState<ProfileInput>(() => inputOf(profile));
  const [problems, setProblems] = useState<Partial<Record<ProfileField, Problem>>>({});
  const { busy, note, setNote, run } = useSectionAction();

  const save = () => {
    const found = profileProblems(values);
    setProblems(found);
    setNote(null);
    if (Object.keys(found).length > 0) return;
    void run(async () => {
      const saved = await app.updateProfile({
        full_name: values.full_name.trim(),
        email: values.email.trim(),
        firm_name: values.firm_name.trim(),
        bar_number: values.bar_number.trim(),
      });
      setValues(inputOf(saved));
      onSaved(saved);
      return t("common.saved");
    });
  };

  return (
    <SettingsSection id="profile" title={t("settings.profile")} icon={<UserRound />}>
      <SectionForm onSubmit={save} className="flex flex-col gap-4">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          {PROFILE_FIELDS.map((field) => (
            <Field key={field} label={t(LABELS[field])} error={problems[field] ? t(problems[field].key, problems[field].values) : null} testid={`profile-${field}`}>
              {(props) => (
                <input
                  {...props}
                  className={inputClass}
                  type={field === "email" ? "email" : "text"}
                  value={values[field]}
                  disabled={busy}
                  onChange={(e) => {
                    setValues({ ...values, [field]: e.target.value });
                    setProblems(without(problems, field));
                    setNote(null);
                  }}
                />
              )}
            </Field>
          ))}
        </div>
        <SubmitRow label={t("common.save")} busy={busy} note={note} testid="profile" />
      </SectionForm>
    </SettingsSection>
  );
}
