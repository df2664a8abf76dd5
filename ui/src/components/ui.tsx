// Building blocks shared by every screen: buttons, fields, notes, dialogs and
// the cloud progress bar.
import { useEffect, useId, useRef, type ButtonHTMLAttributes, type ReactNode, type Ref } from "react";
import { Dialog as HeadlessDialog, DialogBackdrop, DialogPanel, DialogTitle } from "@headlessui/react";
import { AlertCircle, CheckCircle2, Info, Loader2, X } from "lucide-react";
import type { CloudStatus } from "../api/schemas";
import { useText } from "../i18n/react";
import { progressPercent } from "../lib/cloud";
import { formatSize } from "../lib/format";

type Variant = "primary" | "secondary" | "ghost" | "danger" | "link";

const VARIANTS: Record<Variant, string> = {
  primary:
    "bg-brand text-white shadow-sm hover:bg-brand-dark disabled:bg-slate-300 disabled:text-slate-500 disabled:shadow-none",
  secondary:
    "border border-slate-300 bg-white text-slate-700 shadow-sm hover:bg-slate-50 disabled:text-slate-400 disabled:hover:bg-white",
  ghost: "text-slate-600 hover:bg-slate-200/60 disabled:text-slate-400 disabled:hover:bg-transparent",
  danger: "bg-red-700 text-white shadow-sm hover:bg-red-800 disabled:bg-slate-300 disabled:text-slate-500",
  link: "px-0! py-0! text-brand underline-offset-2 hover:underline disabled:text-slate-400",
};

export function Button({
  variant = "secondary",
  size = "md",
  className = "",
  type = "button",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm" | "md" | "lg"; ref?: Ref<HTMLButtonElement> }) {
  const sizes = { sm: "px-2.5 py-1 text-[13px]", md: "px-3.5 py-2 text-sm", lg: "px-5 py-2.5 text-[15px]" };
  return (
    <button
      type={type}
      className={`inline-flex items-center justify-center gap-2 rounded-md font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand disabled:cursor-not-allowed ${sizes[size]} ${VARIANTS[variant]} ${className}`}
      {...rest}
    />
  );
}

export function Spinner({ className = "size-4" }: { className?: string }) {
  return <Loader2 aria-hidden className={`animate-spin ${className}`} />;
}

const inputClass =
  "w-full rounded-md border border-slate-300 bg-white px-3 py-2 text-sm text-ink shadow-xs placeholder:text-slate-400 focus:border-brand focus:outline-none focus:ring-2 focus:ring-brand/20 disabled:bg-slate-100 aria-invalid:border-red-500";

export { inputClass };

/** A labelled input with its first failing rule shown under it. */
export function Field({
  label,
  error,
  hint,
  children,
  id,
  testid,
}: {
  label: string;
  error?: string | null;
  hint?: string;
  children: (props: { id: string; "aria-invalid": boolean; "aria-describedby"?: string }) => ReactNode;
  id?: string;
  testid?: string;
}) {
  const auto = useId();
  const fid = id ?? auto;
  const errId = `${fid}-error`;
  return (
    <div className="flex flex-col gap-1" data-testid={testid}>
      <label htmlFor={fid} className="text-[13px] font-medium text-slate-700">
        {label}
      </label>
      {children({ id: fid, "aria-invalid": !!error, ...(error ? { "aria-describedby": errId } : {}) })}
      {hint && !error && <p className="text-xs text-slate-600">{hint}</p>}
      {error && (
        <p id={errId} className="text-xs font-medium text-red-700" data-testid="field-error">
          {error}
        </p>
      )}
    </div>
  );
}

/** A labelled password input (passwords are used as typed: no trimming, no spell check). */
export function PasswordField({
  label,
  error,
  value,
  onChange,
  disabled,
  autoFocus,
  autoComplete,
  testid,
  inputTestid,
}: {
  label: string;
  error?: string | null;
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  autoFocus?: boolean;
  autoComplete?: string;
  testid?: string;
  inputTestid?: string;
}) {
  return (
    <Field label={label} error={error} testid={testid}>
      {(props) => (
        <input
          {...props}
          className={inputClass}
          type="password"
          autoComplete={autoComplete}
          autoFocus={autoFocus}
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
          data-testid={inputTestid}
        />
      )}
    </Field>
  );
}

type Tone = "info" | "success" | "error" | "warning";
const TONES: Record<Tone, string> = {
  info: "border-sky-200 bg-sky-50 text-sky-900",
  success: "border-emerald-200 bg-emerald-50 text-emerald-900",
  error: "border-red-200 bg-red-50 text-red-800",
  warning: "border-amber-200 bg-amber-50 text-amber-900",
};

export function Note({
  tone = "info",
  children,
  testid,
  onClose,
}: {
  tone?: Tone;
  children: ReactNode;
  testid?: string;
  onClose?: () => void;
}) {
  const { t } = useText();
  const Icon = tone === "success" ? CheckCircle2 : tone === "error" || tone === "warning" ? AlertCircle : Info;
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      data-testid={testid}
      data-tone={tone}
      className={`flex items-start gap-2.5 rounded-md border px-3 py-2.5 text-sm ${TONES[tone]}`}
    >
      <Icon aria-hidden className="mt-0.5 size-4 shrink-0" />
      <div className="min-w-0 flex-1">{children}</div>
      {onClose && (
        <button type="button" onClick={onClose} className="shrink-0 opacity-60 hover:opacity-100" title={t("common.close")} aria-label={t("common.close")}>
          <X aria-hidden className="size-4" />
        </button>
      )}
    </div>
  );
}

/**
 * A modal dialog (Headless UI): focus moves into it when it opens, Tab stays
 * inside it and focus returns to what opened it when it closes. With
 * `onDismiss` it closes on Escape, on a press outside it and with its ×
 * button; without it (busy, or not to be cancelled) it offers none of these.
 * With `onSubmit` its body and footer are one form, so Enter in a field
 * submits it (the footer's submit button).
 */
export function Dialog({
  title,
  label,
  children,
  footer,
  onDismiss,
  onSubmit,
  testid,
  width = "max-w-lg",
  role = "dialog",
}: {
  title?: ReactNode;
  /** The accessible name of a dialog without a title. */
  label?: string;
  children?: ReactNode;
  footer?: ReactNode;
  onDismiss?: (() => void) | null;
  onSubmit?: () => void;
  testid?: string;
  width?: string;
  role?: "dialog" | "alertdialog";
}) {
  const { t } = useText();
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  const panel = useRef<HTMLDivElement>(null);
  // A field of the body takes the focus when there is one, else the body's first control.
  // The library focuses only an element marked data-autofocus, else the dialog box itself; this
  // one rule spares every dialog its own mark.
  // When the body changes under the focus (a form in place of another) and the focused control
  // goes with it, the focus moves to the new body's first control, or waits on the panel itself
  // until the body has one, instead of leaving the dialog.
  useEffect(() => {
    const bodyControl = (box: HTMLElement) =>
      box.querySelector<HTMLElement>(
        "[data-dialog-body] :is([autofocus], input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled]))",
      ) ?? box.querySelector<HTMLElement>("[data-dialog-body] button:not([disabled]), [data-dialog-body] a[href]");
    let watch: MutationObserver | null = null;
    const frame = requestAnimationFrame(() => {
      const box = panel.current;
      if (!box) return;
      if (!box.contains(document.activeElement)) {
        const first =
          box.querySelector<HTMLElement>("[autofocus], input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled])") ??
          box.querySelector<HTMLElement>("[data-dialog-body] button:not([disabled]), [data-dialog-body] a[href]") ??
          box.querySelector<HTMLElement>("button:not([disabled])");
        first?.focus();
      }
      watch = new MutationObserver(() => {
        const active = document.activeElement;
        const lost = !active || active === document.body;
        if (!lost && active !== box) return;
        const next = bodyControl(box);
        if (next) next.focus();
        else if (lost) box.focus();
      });
      watch.observe(box, { childList: true, subtree: true });
    });
    return () => {
      cancelAnimationFrame(frame);
      watch?.disconnect();
    };
  }, []);
  const body = (
    <>
      {children != null && (
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-dialog-body>
          {children}
        </div>
      )}
      {footer && <div className="flex flex-wrap items-center justify-end gap-2 border-t border-slate-200 bg-slate-50 px-5 py-3">{footer}</div>}
    </>
  );
  return (
    <HeadlessDialog open onClose={() => dismiss.current?.()} role={role} aria-label={title ? undefined : label} className="relative z-40">
      <DialogBackdrop className="fixed inset-0 bg-slate-900/40 backdrop-blur-[1px]" data-testid={testid ? `${testid}-backdrop` : undefined} />
      <div className="fixed inset-0 flex items-center justify-center p-4">
        <DialogPanel
          ref={panel}
          tabIndex={-1}
          data-testid={testid}
          className={`flex max-h-[calc(100vh-2rem)] w-full ${width} flex-col outline-none overflow-hidden rounded-lg bg-white shadow-xl ring-1 ring-slate-900/10`}
        >
          {title && (
            <div className="flex items-start justify-between gap-4 border-b border-slate-200 px-5 py-3.5">
              <DialogTitle as="h2" className="font-serif text-lg font-semibold text-ink">
                {title}
              </DialogTitle>
              {onDismiss && (
                <button
                  type="button"
                  onClick={onDismiss}
                  className="rounded p-1 text-slate-600 hover:bg-slate-100 hover:text-slate-700"
                  aria-label={t("common.close")}
                  title={t("common.close")}
                >
                  <X aria-hidden className="size-4" />
                </button>
              )}
            </div>
          )}
          {onSubmit ? (
            <form
              noValidate
              className="flex min-h-0 flex-1 flex-col"
              onSubmit={(e) => {
                e.preventDefault();
                onSubmit();
              }}
            >
              {body}
            </form>
          ) : (
            body
          )}
        </DialogPanel>
      </div>
    </HeadlessDialog>
  );
}

/** A question that needs an answer before an action: Escape and "no" cancel it. */
export function ConfirmDialog({
  question,
  yes,
  no,
  onYes,
  onNo,
  busy = false,
  danger = false,
  testid,
}: {
  question: string;
  yes: string;
  no: string;
  onYes: () => void;
  onNo: () => void;
  busy?: boolean;
  danger?: boolean;
  testid?: string;
}) {
  return (
    <Dialog
      role="alertdialog"
      title={question}
      onDismiss={busy ? null : onNo}
      testid={testid}
      width="max-w-md"
      footer={
        <>
          <Button onClick={onNo} disabled={busy} data-testid={testid ? `${testid}-no` : undefined}>
            {no}
          </Button>
          <Button variant={danger ? "danger" : "primary"} onClick={onYes} disabled={busy} data-testid={testid ? `${testid}-yes` : undefined}>
            {busy && <Spinner />}
            {yes}
          </Button>
        </>
      }
    />
  );
}

/** The progress of a running cloud pass; nothing while the status is not busy. */
export function CloudProgress({ status }: { status: CloudStatus | null }) {
  const { t } = useText();
  const busy = status?.busy;
  if (!busy) return null;
  const percent = progressPercent(busy);
  return (
    <div className="flex flex-col gap-1.5" data-testid="cloud-progress">
      <div className="flex items-baseline justify-between gap-3 text-xs text-slate-600">
        <span>{t("cloud.phase." + busy.phase)}</span>
        {percent !== null && (
          <span className="tabular-nums" data-testid="cloud-progress-numbers">
            {formatSize(busy.done ?? 0)} / {formatSize(busy.total ?? 0)} · {percent}%
          </span>
        )}
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-slate-200">
        {percent !== null ? (
          <div className="h-full rounded-full bg-brand transition-[width]" style={{ width: `${percent}%` }} />
        ) : (
          <div className="bar-indeterminate h-full w-2/5 rounded-full bg-brand" />
        )}
      </div>
    </div>
  );
}

export function EmptyState({ icon, title, body, testid }: { icon?: ReactNode; title: string; body?: string; testid?: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 px-6 py-14 text-center" data-testid={testid}>
      {icon && <div className="mb-1 text-slate-300">{icon}</div>}
      <p className="font-medium text-slate-600">{title}</p>
      {body && <p className="max-w-md text-sm text-slate-600">{body}</p>}
    </div>
  );
}
