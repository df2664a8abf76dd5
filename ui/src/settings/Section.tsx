// One card of the settings view: an icon, a title and the section's body.
import { useId, type ReactNode } from "react";

export function SettingsSection({
  id,
  title,
  icon,
  badge,
  children,
}: {
  /** The section's name in test ids ("settings-<id>"). */
  id: string;
  title: string;
  icon: ReactNode;
  /** Shown after the title (the cloud light of the backup section). */
  badge?: ReactNode;
  children: ReactNode;
}) {
  const heading = useId();
  return (
    <section
      aria-labelledby={heading}
      className="rounded-lg border border-slate-200 bg-white shadow-xs"
      data-testid={`settings-${id}`}
      data-section={id}
    >
      <header className="flex items-center gap-2.5 border-b border-slate-200 px-5 py-3">
        <span aria-hidden className="text-brand [&>svg]:size-4.5">
          {icon}
        </span>
        <h2 id={heading} className="font-serif text-[17px] font-semibold text-ink">
          {title}
        </h2>
        {badge && <span className="ml-auto">{badge}</span>}
      </header>
      <div className="flex flex-col gap-4 px-5 py-4">{children}</div>
    </section>
  );
}

/** A short explanation under a section's title. */
export function Hint({ children, testid }: { children: ReactNode; testid?: string }) {
  return (
    <p className="text-sm text-slate-600" data-testid={testid}>
      {children}
    </p>
  );
}

/** A sub-heading inside a section. */
export function SubHeading({ children }: { children: ReactNode }) {
  return <h3 className="text-sm font-semibold text-slate-800">{children}</h3>;
}
