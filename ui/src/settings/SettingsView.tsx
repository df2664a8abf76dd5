// The settings view: its ten sections, in order, each a card of its own.
import { BookOpen, FileStack, ListChecks } from "lucide-react";
import type { Profile } from "../api/schemas";
import { useText } from "../i18n/react";
import { AboutSection } from "./AboutSection";
import { DefaultValues } from "./DefaultValues";
import { TemplatesSection } from "./TemplatesSection";
import { BackupSection } from "./BackupSection";
import type { CloudRestoreRequest } from "./CloudPanel";
import { IntegritySection } from "./IntegritySection";
import { ProfileSection } from "./ProfileSection";
import { ResearchTokenSection } from "./ResearchTokenSection";
import { RatesSection } from "./RatesSection";
import { Hint, SettingsSection } from "./Section";
import { SecuritySection } from "./SecuritySection";
import { UpdatesSection } from "./UpdatesSection";

/** The order of the sections (their test ids are "settings-" + name). */
export const SETTINGS_SECTIONS = ["profile", "rates", "defaults", "templates", "research", "security", "backup", "integrity", "updates", "about"] as const;

export function SettingsView({
  profile,
  onProfile,
  onCurrency,
  onRestore,
}: {
  profile: Profile | null;
  onProfile: (profile: Profile) => void;
  onCurrency: (currency: string) => void;
  /** Opens the restore dialog in its has-data form. */
  onRestore: (request?: CloudRestoreRequest) => void;
}) {
  const { t } = useText();
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-5 px-6 py-6" data-testid="view-settings">
      <h1 className="font-serif text-2xl font-semibold text-ink">{t("settings.title")}</h1>
      <ProfileSection profile={profile} onSaved={onProfile} />
      <RatesSection onCurrency={onCurrency} />
      {/* The default values page of the document fields. */}
      <SettingsSection id="defaults" title={t("defaults.title")} icon={<ListChecks />}>
        <Hint>{t("defaults.hint")}</Hint>
        <DefaultValues />
      </SettingsSection>
      {/* The templates pages. */}
      <SettingsSection id="templates" title={t("templates.title")} icon={<FileStack />}>
        <Hint>{t("templates.hint")}</Hint>
        <TemplatesSection />
      </SettingsSection>
      {/* The case-law token form with its usage line. */}
      <SettingsSection id="research" title={t("research.settingsTitle")} icon={<BookOpen />}>
        <Hint>{t("research.tokenIntro")}</Hint>
        <ResearchTokenSection />
      </SettingsSection>
      <SecuritySection />
      <BackupSection onRestore={onRestore} />
      <IntegritySection />
      <UpdatesSection />
      <AboutSection />
    </div>
  );
}
