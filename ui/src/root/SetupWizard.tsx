// The set-up wizard of a computer with no data: language, profile, password,
// and the recovery key, shown until the user confirms having saved it.
import { useState, type FormEvent } from "react";
import { app, type ProfileInput } from "../api/commands";
import { applyLanguage, type Language } from "../i18n";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { chooseLanguage } from "../lib/language";
import {
  passwordProblems,
  profileProblems,
  without,
  PROFILE_FIELDS,
  type Problem,
  type ProfileField,
} from "../lib/validation";
import { Button, Field, PasswordField, Note, Spinner, inputClass } from "../components/ui";
import { AuthLayout, ScreenHeading } from "./AuthLayout";
import { RecoveryKeyStep } from "./RecoveryKeyStep";

const FIELD_LABELS: Record<ProfileField, string> = {
  full_name: "fields.fullName",
  email: "fields.email",
  firm_name: "fields.firmName",
  bar_number: "fields.barNumber",
};

const EMPTY_PROFILE: ProfileInput = { full_name: "", email: "", firm_name: "", bar_number: "" };

export function SetupWizard({ onFinished, onRestore }: { onFinished: () => void; onRestore: () => void }) {
  const { t, lang } = useText();
  const [step, setStep] = useState<1 | 2 | 3 | 4>(1);
  const [profile, setProfile] = useState<ProfileInput>(EMPTY_PROFILE);
  const [profileErrors, setProfileErrors] = useState<Partial<Record<ProfileField, Problem>>>({});
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [passwordErrors, setPasswordErrors] = useState<{ password?: Problem; confirmation?: Problem }>({});
  const [creating, setCreating] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);

  const problemText = (p?: Problem) => (p ? t(p.key, p.values) : null);
  const over = t("setup.stepOf", { current: step, total: 4 });

  const pickLanguage = (code: Language) => {
    applyLanguage(code);
    void chooseLanguage(code);
    setStep(2);
  };

  const submitProfile = (e: FormEvent) => {
    e.preventDefault();
    const problems = profileProblems(profile);
    setProfileErrors(problems);
    if (Object.keys(problems).length === 0) setStep(3);
  };

  const submitPassword = async (e: FormEvent) => {
    e.preventDefault();
    const problems = passwordProblems(password, confirmation);
    setPasswordErrors(problems);
    if (problems.password || problems.confirmation) return;
    setCreating(true);
    setFailure(null);
    try {
      const answer = await app.setup(profile, password, lang);
      setPassword("");
      setConfirmation("");
      setRecoveryKey(answer.recovery_key);
      setStep(4);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setCreating(false);
    }
  };

  const finish = () => {
    setRecoveryKey(null);
    onFinished();
  };

  if (step === 1) {
    return (
      <AuthLayout testid="setup-step-1">
        <ScreenHeading over={over} title={t("setup.language.title")} subtitle={t("setup.language.subtitle")} />
        <div className="grid grid-cols-2 gap-3">
          {(
            [
              ["es", "Español"],
              ["en", "English"],
            ] as const
          ).map(([code, name]) => (
            <button
              key={code}
              type="button"
              data-testid={`setup-language-${code}`}
              onClick={() => pickLanguage(code)}
              className="flex flex-col items-start gap-1 rounded-lg border border-slate-200 bg-white px-5 py-5 text-left shadow-xs transition hover:border-brand hover:bg-brand-soft/60 focus-visible:outline-2 focus-visible:outline-brand"
            >
              <span className="text-xs font-semibold uppercase tracking-wider text-slate-500">{code}</span>
              <span className="font-serif text-xl font-semibold text-ink">{name}</span>
            </button>
          ))}
        </div>
        <div className="mt-6 border-t border-slate-100 pt-4 text-center">
          <Button variant="link" onClick={onRestore} data-testid="setup-have-backup">
            {t("backup.haveBackup")}
          </Button>
        </div>
      </AuthLayout>
    );
  }

  if (step === 2) {
    return (
      <AuthLayout testid="setup-step-2">
        <ScreenHeading over={over} title={t("setup.profile.title")} subtitle={t("setup.profile.subtitle")} />
        <form onSubmit={submitProfile} noValidate className="flex flex-col gap-4">
          {PROFILE_FIELDS.map((field, i) => (
            <Field key={field} label={t(FIELD_LABELS[field])} error={problemText(profileErrors[field])} testid={`setup-field-${field}`}>
              {(props) => (
                <input
                  {...props}
                  className={inputClass}
                  type={field === "email" ? "email" : "text"}
                  name={field}
                  autoFocus={i === 0}
                  value={profile[field]}
                  onChange={(e) => {
                    setProfile({ ...profile, [field]: e.target.value });
                    setProfileErrors(without(profileErrors, field));
                  }}
                />
              )}
            </Field>
          ))}
          <div className="mt-2 flex justify-between">
            <Button onClick={() => setStep(1)} data-testid="setup-back">
              {t("common.back")}
            </Button>
            <Button type="submit" variant="primary" data-testid="setup-next">
              {t("common.next")}
            </Button>
          </div>
        </form>
      </AuthLayout>
    );
  }

  if (step === 3) {
    return (
      <AuthLayout testid="setup-step-3">
        <ScreenHeading over={over} title={t("setup.password.title")} subtitle={t("setup.password.subtitle")} />
        <form onSubmit={(e) => void submitPassword(e)} noValidate className="flex flex-col gap-4">
          <PasswordField
            label={t("fields.password")}
            error={problemText(passwordErrors.password)}
            testid="setup-field-password"
            autoComplete="new-password"
            autoFocus
            value={password}
            disabled={creating}
            onChange={(v) => {
              setPassword(v);
              setPasswordErrors(without(passwordErrors, "password"));
            }}
          />
          <PasswordField
            label={t("fields.confirmPassword")}
            error={problemText(passwordErrors.confirmation)}
            testid="setup-field-confirmation"
            autoComplete="new-password"
            value={confirmation}
            disabled={creating}
            onChange={(v) => {
              setConfirmation(v);
              setPasswordErrors(without(passwordErrors, "confirmation"));
            }}
          />
          {failure && <Note tone="error" testid="setup-error">{failure}</Note>}
          <div className="mt-2 flex justify-between">
            <Button onClick={() => setStep(2)} disabled={creating} data-testid="setup-back">
              {t("common.back")}
            </Button>
            <Button type="submit" variant="primary" disabled={creating} data-testid="setup-create">
              {creating && <Spinner />}
              {creating ? t("setup.password.creating") : t("common.next")}
            </Button>
          </div>
        </form>
      </AuthLayout>
    );
  }

  return (
    <RecoveryKeyStep recoveryKey={recoveryKey ?? ""} fullName={profile.full_name} over={over} onConfirmed={finish} />
  );
}
