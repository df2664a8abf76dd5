// The page's own billing arithmetic: estimates shown before the back end
// decides, and the split of billed time between several types of work.
import type { Pricing } from "../api/schemas";

/** Estimated amount of one line: the rate for flat pricing, else rate × minutes / 60 rounded half up. */
export function lineEstimate(pricing: Pricing | string | null | undefined, rateCents: number, minutes: number): number {
  if (pricing === "flat") return rateCents;
  const m = Math.max(0, minutes);
  return Math.floor((rateCents * m + 30) / 60);
}

/**
 * Splits `total` billed minutes between `n` lines in whole increments: every
 * line gets the same number of increments, the first ones one more while any
 * remain, and the first line also takes the rest smaller than one increment.
 */
export function splitMinutes(total: number, increment: number, n: number): number[] {
  if (n <= 0) return [];
  const step = Math.max(1, increment);
  const t = Math.max(0, total);
  const units = Math.floor(t / step);
  const each = Math.floor(units / n);
  const extra = units % n;
  const lines = Array.from({ length: n }, (_, i) => (each + (i < extra ? 1 : 0)) * step);
  lines[0] = (lines[0] ?? 0) + (t - units * step);
  return lines;
}

/** A minutes entry of the close dialog: 1 to 6 digits, else no value. */
export function readCloseMinutes(entry: string): number | null {
  return /^\d{1,6}$/.test(entry) ? Number(entry) : null;
}

/** One increment more or less on a minutes entry (an empty entry counts as 0), never below 0. */
export function stepMinutes(entry: string, increment: number, direction: 1 | -1): number {
  const current = /^\d+$/.test(entry) ? Number(entry) : 0;
  return Math.max(0, current + direction * increment);
}

export const MAX_LINE_MINUTES = 100_000;
export const MAX_CORRECTION_LINES = 8;

/** Hours and minutes of a correction line as total minutes, or null when either is not digits only. */
export function readHoursMinutes(hours: string, minutes: string): number | null {
  if (!/^\d+$/.test(hours) || !/^\d+$/.test(minutes)) return null;
  return Number(hours) * 60 + Number(minutes);
}
