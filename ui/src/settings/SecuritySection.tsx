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
import { Hint, SettingsSection, SubHeading } from "./Section";
import { LOCK_OPTIONS, lockLabel, policyArg, policyKey, samePolicy } from "./lockOptions";

type Tone = { tone: "success" | "error"; text: string };

function PasswordChange() {
  const { t } = useText();
  const [current, setCurrent] = useState("");
  const [fresh, setFresh] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [problems, setProblems] = useState<{ password?: Problem; confirmation?: Problem }>({});
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Tone | null>(null);
  const problemText = (p?: Problem) => (p ? t(p.key, p.values) : null);

  const submit = async () => {
    const found = passwordProblems(fresh, confirmation);
    setProblems(found);
    setNote(null);
    if (current === "" || found.password || found.confirmation) return;
    setBusy(true);
    try {
      await app.changePassword(current, fresh);
      setCurrent("");
      setFresh("");
      setConfirmation("");
      setNote({ tone: "success", text: t("settings.passwordChanged") });
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      noValidate
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      data-testid="password-change"
    >
      <SubHeading>{t("settings.changePassword")}</SubHeading>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
        <PasswordField
          label={t("fields.currentPassword")}
          autoComplete="current-password"
          value={current}
          disabled={busy}
          onChange={(v) => {
            setCurrent(v);
            setNote(null);
          }}
          inputTestid="password-current"
        />
        <PasswordField
          label={t("fields.newPassword")}
          autoComplete="new-password"
          error={problemText(problems.password)}
          value={fresh}
          disabled={busy}
          onChange={(v) => {
            setFresh(v);
            setProblems(without(problems, "password"));
            setNote(null);
          }}
          inputTestid="password-new"
        />
        <PasswordField
          label={t("fields.confirmPassword")}
          autoComplete="new-password"
          error={problemText(problems.confirmation)}
          value={confirmation}
          disabled={busy}
          onChange={(v) => {
            setConfirmation(v);
            setProblems(without(problems, "confirmation"));
            setNote(null);
          }}
          inputTestid="password-confirmation"
        />
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <Button type="submit" variant="primary" disabled={busy || current === ""} data-testid="password-submit">
          {busy && <Spinner />}
          {t("settings.changePassword")}
        </Button>
        {note && (
          <div className="min-w-0 flex-1">
            <Note tone={note.tone} testid="password-note">
              {note.text}
            </Note>
          </div>
        )}
      </div>
    </form>
  );
}

function LockPolicyForm() {
  const { t } = useText();
  // Read when the section opens.
  const status = useQuery({ queryKey: keys.appStatus, queryFn: () => app.appStatus(), staleTime: 0, refetchOnMount: "always" });
  const stored = status.data?.lock ?? null;
  const [chosen, setChosen] = useState<LockPolicy | null>(null);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Tone | null>(null);
  const selected = chosen ?? stored;
  const differs = !!selected && !samePolicy(selected, stored);

  const save = async () => {
    if (!selected) return;
    setBusy(true);
    setNote(null);
    try {
      const answer = await app.setLockPolicy(policyArg(selected), password);
      queryClient.setQueryData<AppStatus>(keys.appStatus, (old) => (old ? { ...old, lock: answer } : old));
      setChosen(null);
      setPassword("");
      setNote({ tone: "success", text: t("common.saved") });
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      noValidate
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (differs && password !== "") void save();
      }}
      data-testid="lock-policy"
    >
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
    </form>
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
