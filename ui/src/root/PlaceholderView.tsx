// Research, reports and settings fill this place in their own views.
import { useText } from "../i18n/react";
import type { View } from "./TopBar";

const TITLES: Record<Exclude<View, "home">, string> = {
  research: "research.title",
  reports: "reports.title",
  settings: "settings.title",
};

export function PlaceholderView({ view }: { view: Exclude<View, "home"> }) {
  const { t } = useText();
  return (
    <div className="mx-auto w-full max-w-6xl px-6 py-6" data-testid={`view-${view}`}>
      <h1 className="font-serif text-2xl font-semibold text-ink">{t(TITLES[view])}</h1>
    </div>
  );
}
