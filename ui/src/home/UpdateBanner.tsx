// The home view's note of a newer version: asked once when the view opens, silent when the
// check fails.
import { useEffect, useState } from "react";
import { Sparkles } from "lucide-react";
import { useText } from "../i18n/react";
import { findUpdate, type Update } from "../lib/update";
import { Button } from "../components/ui";
import { InstallButton } from "../settings/InstallButton";

export function UpdateBanner() {
  const { t } = useText();
  const [update, setUpdate] = useState<Update | null>(null);
  useEffect(() => {
    let live = true;
    findUpdate()
      .then((found) => {
        if (live) setUpdate(found);
      })
      .catch((err) => console.warn("update check failed", err));
    return () => {
      live = false;
    };
  }, []);
  if (!update) return null;
  return (
    <div className="flex flex-col gap-2 rounded-md border border-sky-200 bg-sky-50 px-4 py-3" role="status" data-testid="update-banner">
      <p className="flex items-center gap-2 text-sm font-medium text-sky-950">
        <Sparkles aria-hidden className="size-4" />
        {t("update.available", { version: update.version })}
      </p>
      <p className="text-sm text-sky-900">{t("update.safe")}</p>
      <InstallButton
        update={update}
        extra={
          <Button variant="ghost" onClick={() => setUpdate(null)} data-testid="update-later">
            {t("update.later")}
          </Button>
        }
      />
    </div>
  );
}
