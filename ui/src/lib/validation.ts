// Input rules of the set-up and recovery forms. Each rule gives a text key
// with its values, or null when the value passes.
import type { ProfileInput } from "../api/commands";

export interface Problem {
  key: string;
  values?: Record<string, unknown>;
}

export const MAX_PROFILE_TEXT = 200;
export const MIN_PASSWORD = 10;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const PROFILE_FIELDS = ["full_name", "email", "firm_name", "bar_number"] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];

/** The first failing rule of one profile value. */
export function profileProblem(field: ProfileField, value: string): Problem | null {
  const v = value.trim();
  if (v === "") return { key: "validation.required" };
  if (v.length > MAX_PROFILE_TEXT) return { key: "validation.tooLong" };
  if (field === "email" && !EMAIL.test(v)) return { key: "validation.email" };
  return null;
}

/** A required name of at most `max` characters (counted as the back end counts them). */
export function nameProblem(value: string, max: number): Problem | null {
  const v = value.trim();
  if (v === "") return { key: "validation.required" };
  if ([...v].length > max) return { key: "validation.tooLongMax", values: { max } };
  return null;
}

export function profileProblems(profile: ProfileInput): Partial<Record<ProfileField, Problem>> {
  const out: Partial<Record<ProfileField, Problem>> = {};
  for (const field of PROFILE_FIELDS) {
    const problem = profileProblem(field, profile[field]);
    if (problem) out[field] = problem;
  }
  return out;
}

export function passwordProblems(password: string, confirmation: string): { password?: Problem; confirmation?: Problem } {
  const out: { password?: Problem; confirmation?: Problem } = {};
  if (password.length < MIN_PASSWORD) out.password = { key: "validation.passwordMin", values: { min: MIN_PASSWORD } };
  if (confirmation !== password) out.confirmation = { key: "validation.passwordMismatch" };
  return out;
}

/** The problems without the one of `field`: a field's error goes as soon as the field changes. */
export function without<K extends string>(problems: Partial<Record<K, Problem>>, field: K): Partial<Record<K, Problem>> {
  if (!(field in problems)) return problems;
  const rest = { ...problems };
  delete rest[field];
  return rest;
}
