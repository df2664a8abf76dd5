// The settings' research section: the case-law token form, then the usage line and the
// connection check while a token is saved.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { research } from "../api/commands";
import { Button, Note, Spinner } from "../components/ui";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { TokenForm, UsageLine, loadUsage, settingsKey } from "../research/Account";
import type { UsageReport } from "../api/schemas";

export function ResearchTokenSection() {
  const { t } = useText();
  const settingsQuery = useQuery({ queryKey: settingsKey, queryFn: () => research.researchSettings() });
  const settings = settingsQuery.data ?? null;
  const [usage, setUsage] = useState<UsageReport | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const check = async () => {
    setChecking(true);
    setError(null);
    try {
      setUsage(await loadUsage());
    } catch (err) {
      setError(errorText(err));
    } finally {
      setChecking(false);
    }
  };

  const hasToken = !!settings?.has_token;
  useEffect(() => {
    if (hasToken) void check();
    else setUsage(null);
    // Loads once a saved token is known; the button reloads it.
  }, [hasToken]);

  return (
    <div className="flex flex-col gap-3" data-testid="settings-research-token">
      <TokenForm
        settings={settings}
        onChanged={(_next, u) => {
          void settingsQuery.refetch();
          setUsage(u);
          setError(null);
        }}
      />
      {hasToken && (
        <div className="flex flex-wrap items-center gap-2">
          {usage && <UsageLine usage={usage} />}
          <Button onClick={() => void check()} disabled={checking} data-testid="research-check-connection">
            {checking && <Spinner />}
            {t("research.checkConnection")}
          </Button>
        </div>
      )}
      {error && (
        <Note tone="error" onClose={() => setError(null)}>
          {error}
        </Note>
      )}
    </div>
  );
}
