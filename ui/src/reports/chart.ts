// The month chart's currency, scale and compact labels.
import { localeTag } from "../i18n";

export type Amounts = Record<string, number>;

/** The currency with the largest sum over the months ("USD" when none), and whether there are several. */
export function chartCurrency(months: Amounts[]): { currency: string; several: boolean } {
  const sums = new Map<string, number>();
  for (const amounts of months) for (const [code, cents] of Object.entries(amounts)) sums.set(code, (sums.get(code) ?? 0) + cents);
  let currency = "USD";
  let best = -Infinity;
  for (const [code, sum] of sums) {
    if (sum > best) {
      best = sum;
      currency = code;
    }
  }
  return { currency, several: sums.size > 1 };
}

export interface Scale {
  /** The tick values in currency units, from 0 up. */
  ticks: number[];
  /** The top of the scale in currency units. */
  top: number;
}

const STEPS = [1, 2, 2.5, 5, 10];

/**
 * Ticks 0, r and 2r for a largest monthly amount of `maxCents`: r is the first of 1, 2, 2.5, 5
 * and 10 times the power of ten of the integer part of log10(m/2) that reaches m/2, with m in
 * currency units. Without a positive amount the only tick is 0 and the top is 1.
 */
export function chartScale(maxCents: number): Scale {
  const m = maxCents / 100;
  if (!(m > 0)) return { ticks: [0], top: 1 };
  const half = m / 2;
  const power = Math.pow(10, Math.trunc(Math.log10(half)));
  const r = STEPS.map((s) => s * power).find((v) => v >= half) ?? 10 * power;
  return { ticks: [0, r, 2 * r], top: 2 * r };
}

/** The share of the scale a month's amount fills, 0 to 1. */
export function barShare(cents: number, scale: Scale): number {
  const share = cents / 100 / scale.top;
  return Math.min(1, Math.max(0, Number.isFinite(share) ? share : 0));
}

function narrowSymbol(currency: string, lang: string): string {
  try {
    const parts = new Intl.NumberFormat(localeTag(lang), { style: "currency", currency, currencyDisplay: "narrowSymbol" }).formatToParts(0);
    return parts.find((p) => p.type === "currency")?.value ?? currency;
  } catch {
    return currency;
  }
}

/**
 * An amount in currency units as the chart writes it: from a million in M, from a thousand in K,
 * one decimal with a suffix below 10, in the locale's digits, after the currency's narrow symbol.
 */
export function compactAmount(units: number, currency: string, lang: string): string {
  const abs = Math.abs(units);
  const [n, suffix] = abs >= 1e6 ? [abs / 1e6, "M"] : abs >= 1e3 ? [abs / 1e3, "K"] : [abs, ""];
  const digits = suffix && n < 10 ? 1 : 0;
  const number = new Intl.NumberFormat(localeTag(lang), { maximumFractionDigits: digits }).format(n);
  return `${units < 0 ? "-" : ""}${narrowSymbol(currency, lang)}${number}${suffix}`;
}
