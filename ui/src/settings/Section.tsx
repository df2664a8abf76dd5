// One card of the settings view: an icon, a title and the section's body.
import { useId, useState, type ReactNode } from "react";
import { errorText } from "../lib/errors";
import { Button, Note, Spinner } from "../components/ui";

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

export type SectionNote = { tone: "success" | "error"; text: string };

/** A form's submit button with the note of its last outcome beside it. */
export function SubmitRow({
  label,
  busy,
  disabled = false,
  note,
  testid,
}: {
  label: string;
  busy: boolean;
  disabled?: boolean;
  note: SectionNote | null;
  testid: string;
}) {
  return (
    <div className="flex flex-wrap items-center gap-3">
      <Button type="submit" variant="primary" disabled={busy || disabled} data-testid={`${testid}-submit`}>
        {busy && <Spinner />}
        {label}
      </Button>
      {note && (
        <div className="min-w-0 flex-1">
          <Note tone={note.tone} testid={`${testid}-note`}>
            {note.text}
          </Note>
        </div>
      )}
    </div>
  );
}

/**
 * One action of a section: while it runs `busy` is set; its outcome becomes the note (a text is
 * a success, a failure gives its error text, null clears the note).
 */
export function useSectionAction() {
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<SectionNote | null>(null);
  const run = async (work: () => Promise<SectionNote | string | null>) => {
    setBusy(true);
    setNote(null);
    try {
      const outcome = await work();
      setNote(typeof outcome === "string" ? { tone: "success", text: outcome } : outcome);
    } catch (err) {
      setNote({ tone: "error", text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };
  return { busy, note, setNote, run };
}

/** A section's form: no browser validation, Enter submits. */
export function SectionForm({ onSubmit, children, className = "flex flex-col gap-3", testid }: { onSubmit: () => void; children: ReactNode; className?: string; testid?: string }) {
  return (
    <form
      noValidate
      className={className}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
      data-testid={testid}
    >
      {children}
    </form>
  );
}
