// The password change and the automatic-lock policy.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ShieldCheck } from "lucide-react";
import { app } from "../api/commands";
import type { AppStatus, LockPolicy } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { keys, queryClient } from "../lib/query";
import { passwordProblems, without, type Problem } from "../lib/validation";
import { Button, Note, PasswordField, Spinner } from "../components/ui";
import { Hint, SectionForm, SettingsSection, SubHeading, SubmitRow, useSectionAction } from "./Section";
import { LOCK_OPTIONS, lockLabel, policyArg, policyKey, samePolicy } from "./lockOptions";


function PasswordChange() {
  const { t } = useText();
  const [current, setCurrent] = useState("");
  const [fresh, setFresh] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [problems, setProblems] = useState<{ password?: Problem; confirmation?: Problem }>({});
  const { busy, note, setNote, run } = useSectionAction();
  const problemText = (p?: Problem) => (p ? t(p.key, p.values) : null);
  const fields = [
    { id: "current", label: "fields.currentPassword", value: current, set: setCurrent, problem: null },
    { id: "new", label: "fields.newPassword", value: fresh, set: setFresh, problem: "password" },
    { id: "confirmation", label: "fields.confirmPassword", value: confirmation, set: setConfirmation, problem: "confirmation" },
  ] as const;

  const submit = () => {
    const found = passwordProblems(fresh, confirmation);
    setProblems(found);
    setNote(null);
    if (current === "" || found.password || found.confirmation) return;
    void run(async () => {
      await app.changePassword(current, fresh);
      setCurrent("");
      setFresh("");
      setConfirmation("");
      return t("settings.passwordChanged");
    });
  };

  return (
    <SectionForm onSubmit={submit} testid="password-change">
      <SubHeading>{t("settings.changePassword")}</SubHeading>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
        {fields.map((f) => (
          <PasswordField
            key={f.id}
            label={t(f.label)}
            autoComplete={f.id === "current" ? "current-password" : "new-password"}
            error={f.problem ? problemText(problems[f.problem]) : null}
            value={f.value}
            disabled={busy}
            onChange={(v) => {
              f.set(v);
              if (f.problem) setProblems(without(problems, f.problem));
              setNote(null);
            }}
            inputTestid={`password-${f.id}`}
          />
        ))}
      </div>
      <SubmitRow label={t("settings.changePassword")} busy={busy} disabled={current === ""} note={note} testid="password" />
    </SectionForm>
  );
}

function LockPolicyForm() {
  const { t } = useText();
  // Read when the section opens.
  const status = useQuery({ queryKey: keys.appStatus, queryFn: () => app.appStatus(), staleTime: 0, refetchOnMount: "always" });
  const stored = status.data?.lock ?? null;
  const [chosen, setChosen] = useState<LockPolicy | null>(null);
  const [password, setPassword] = useState("");
  const { busy, note, setNote, run } = useSectionAction();
  const selected = chosen ?? stored;
  const differs = !!selected && !samePolicy(selected, stored);

  const save = () => {
    if (!selected || !differs || password === "") return;
    void run(async () => {
      const answer = await app.setLockPolicy(policyArg(selected), password);
      queryClient.setQueryData<AppStatus>(keys.appStatus, (old) => (old ? { ...old, lock: answer } : old));
      setChosen(null);
      setPassword("");
      return t("common.saved");
    });
  };

  return (
    <SectionForm onSubmit={save} testid="lock-policy">
      <SubHeading>{t("lockout.title")}</SubHeading>
      <Hint>{t("lockout.hint")}</Hint>
      {status.error && <Note tone="error">{errorText(status.error)}</Note>}
      <fieldset className="flex flex-col gap-1.5" disabled={busy || !status.data}>
        <legend className="sr-only">{t("lockout.title")}</legend>
        {LOCK_OPTIONS.map((option) => {
          const label = lockLabel(option);
          const key = policyKey(option);
          return (
            <label key={key} className="flex w-fit cursor-pointer items-center gap-2.5 text-sm text-ink" data-testid={`lock-option-${key}`}>
              <input
                type="radio"
                name="lock-policy"
                className="size-4 accent-brand"
                value={key}
                checked={samePolicy(option, selected)}
                onChange={() => {
                  setChosen(option);
                  setNote(null);
                }}
              />
              <span>
                {t(label.key, label.values)}
                {samePolicy(option, stored) && <span className="text-slate-600"> ({t("lockout.current")})</span>}
              </span>
            </label>
          );
        })}
      </fieldset>
      {selected?.mode === "never" && (
        <Note tone="warning" testid="lock-never-warning">
          {t("lockout.neverWarning")}
        </Note>
      )}
      {differs && (
        <div className="flex flex-wrap items-end gap-3" data-testid="lock-confirm">
          <div className="w-72 max-w-full">
            <PasswordField
              label={t("lockout.confirmPassword")}
              autoComplete="current-password"
              value={password}
              disabled={busy}
              onChange={(v) => {
                setPassword(v);
                setNote(null);
              }}
              inputTestid="lock-password"
            />
          </div>
          <Button type="submit" variant="primary" disabled={busy || password === ""} data-testid="lock-save">
            {busy && <Spinner />}
            {t("common.save")}
          </Button>
        </div>
      )}
      {note && (
        <Note tone={note.tone} testid="lock-note">
          {note.text}
        </Note>
      )}
    </SectionForm>
  );
}

export function SecuritySection() {
  const { t } = useText();
  return (
    <SettingsSection id="security" title={t("settings.security")} icon={<ShieldCheck />}>
      <PasswordChange />
      <div className="border-t border-slate-100" />
      <LockPolicyForm />
    </SettingsSection>
  );
}
