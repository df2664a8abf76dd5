// The unlock screen of a locked store and the recovery screen that replaces it.
import { useState, type FormEvent } from "react";
import { Lock } from "lucide-react";
import { app } from "../api/commands";
import type { UnlockResult } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { passwordProblems, without, type Problem } from "../lib/validation";
import { Button, Field, PasswordField, Note, Spinner, inputClass } from "../components/ui";
import { AuthLayout, ScreenHeading } from "./AuthLayout";

export function UnlockScreen({
  onUnlocked,
  onForgot,
  onRestore,
}: {
  onUnlocked: (result: UnlockResult) => void;
  onForgot: () => void;
  onRestore: () => void;
}) {
  const { t } = useText();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!password || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      const result = await app.unlock(password);
      onUnlocked(result);
    } catch (err) {
      setFailure(errorText(err));
      setPassword("");
      setBusy(false);
    }
  };

  return (
    <AuthLayout testid="unlock-screen">
      <div className="mb-4 flex size-11 items-center justify-center rounded-full bg-brand-soft text-brand">
        <Lock aria-hidden className="size-5" />
      </div>
      <ScreenHeading title={t("unlock.title")} subtitle={t("unlock.subtitle")} />
      <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-4">
        <PasswordField
          label={t("fields.password")}
          inputTestid="unlock-password"
          autoComplete="current-password"
          autoFocus
          value={password}
          onChange={setPassword}
        />
        {failure && <Note tone="error" testid="unlock-error">{failure}</Note>}
        <Button type="submit" variant="primary" size="lg" disabled={!password || busy} data-testid="unlock-submit">
          {busy && <Spinner />}
          {busy ? t("unlock.unlocking") : t("unlock.submit")}
        </Button>
      </form>
      <div className="mt-6 flex flex-wrap justify-between gap-3 border-t border-slate-100 pt-4 text-sm">
        <Button variant="link" onClick={onForgot} data-testid="unlock-forgot">
          {t("unlock.forgot")}
        </Button>
        <Button variant="link" onClick={onRestore} data-testid="unlock-restore">
          {t("backup.restoreTitle")}
        </Button>
      </div>
    </AuthLayout>
  );
}

export function RecoveryScreen({ onRecovered, onBack }: { onRecovered: (result: UnlockResult) => void; onBack: () => void }) {
  const { t } = useText();
  const [key, setKey] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [problems, setProblems] = useState<{ key?: Problem; password?: Problem; confirmation?: Problem }>({});
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const problemText = (p?: Problem) => (p ? t(p.key, p.values) : null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const found: { key?: Problem; password?: Problem; confirmation?: Problem } = passwordProblems(password, confirmation);
    if (key.trim() === "") found.key = { key: "validation.required" };
    setProblems(found);
    if (found.key || found.password || found.confirmation) return;
    setBusy(true);
    setFailure(null);
    try {
      const result = await app.recover(key, password);
      onRecovered(result);
    } catch (err) {
      setFailure(errorText(err));
      setBusy(false);
    }
  };

  return (
    <AuthLayout testid="recovery-screen">
      <ScreenHeading title={t("recover.title")} subtitle={t("recover.subtitle")} />
      <form onSubmit={(e) => void submit(e)} noValidate className="flex flex-col gap-4">
        <Field label={t("fields.recoveryKey")} error={problemText(problems.key)}>
          {(props) => (
            <input
              {...props}
              className={`${inputClass} font-mono tracking-wide`}
              autoFocus
              spellCheck={false}
              autoComplete="off"
              placeholder="XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
              value={key}
              disabled={busy}
              onChange={(e) => {
                setKey(e.target.value);
                setProblems(without(problems, "key"));
              }}
              data-testid="recovery-key-input"
            />
          )}
        </Field>
        <PasswordField
          label={t("fields.newPassword")}
          error={problemText(problems.password)}
          inputTestid="recovery-password"
          autoComplete="new-password"
          value={password}
          disabled={busy}
          onChange={(v) => {
            setPassword(v);
            setProblems(without(problems, "password"));
          }}
        />
        <PasswordField
          label={t("fields.confirmPassword")}
          error={problemText(problems.confirmation)}
          inputTestid="recovery-confirmation"
          autoComplete="new-password"
          value={confirmation}
          disabled={busy}
          onChange={(v) => {
            setConfirmation(v);
            setProblems(without(problems, "confirmation"));
          }}
        />
        {failure && <Note tone="error" testid="recovery-error">{failure}</Note>}
        <div className="mt-1 flex justify-between">
          <Button onClick={onBack} disabled={busy} data-testid="recovery-back">
            {t("common.back")}
          </Button>
          <Button type="submit" variant="primary" disabled={busy} data-testid="recovery-submit">
            {busy && <Spinner />}
            {t("recover.submit")}
          </Button>
        </div>
      </form>
    </AuthLayout>
  );
}
