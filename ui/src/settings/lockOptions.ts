// The automatic-lock choices of the security section, in the order they are offered.
import type { LockPolicy } from "../api/schemas";

export const LOCK_OPTIONS: readonly LockPolicy[] = [
  { mode: "always" },
  { mode: "after", minutes: 5 },
  { mode: "after", minutes: 15 },
  { mode: "after", minutes: 60 },
  { mode: "after", minutes: 480 },
  { mode: "never" },
];

/** The text key and values that name a choice: minutes under an hour, else whole hours. */
export function lockLabel(policy: LockPolicy): { key: string; values?: { count: number } } {
  if (policy.mode === "always") return { key: "lockout.always" };
  if (policy.mode === "never") return { key: "lockout.never" };
  if (policy.minutes < 60) return { key: "lockout.afterMinutes", values: { count: policy.minutes } };
  return { key: "lockout.afterHours", values: { count: policy.minutes / 60 } };
}

export function samePolicy(a: LockPolicy | null | undefined, b: LockPolicy | null | undefined): boolean {
  if (!a || !b || a.mode !== b.mode) return false;
  return a.mode !== "after" || (b.mode === "after" && a.minutes === b.minutes);
}

/** A stable name of a choice, for radio values and test ids. */
export function policyKey(policy: LockPolicy): string {
  return policy.mode === "after" ? `after-${policy.minutes}` : policy.mode;
}

/** Only the members the back end reads. */
export function policyArg(policy: LockPolicy): LockPolicy {
  return policy.mode === "after" ? { mode: "after", minutes: policy.minutes } : { mode: policy.mode };
}
