// Keyboard-only helpers for the page tests: Tab and Shift+Tab walks that record each stop and
// whether it shows a focus indicator, and the checks built on them.
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";

/**
 * Installs the probe in the page: transitions are switched off (so a focus style is read in its
 * final state), and each stop is described by its test id (or tag, role and name) together
 * with whether its look changed on focus (outline, ring, border or background of the element,
 * its label or a close ancestor).
 */
export async function installProbe(page) {
  await page.evaluate(() => {
    if (window.__kb) return;
    const style = document.createElement("style");
    style.textContent = "*, *::before, *::after { transition: none !important; }";
    document.head.append(style);
    const FOCUSABLE = "a[href], button, input, select, textarea, summary, audio, video, [tabindex], [contenteditable=true]";
    const look = (el) => {
      const s = getComputedStyle(el);
      const outline = s.outlineStyle === "none" || parseFloat(s.outlineWidth) === 0 ? "none" : `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
      return [outline, s.boxShadow, s.borderColor, s.backgroundColor, s.textDecorationLine].join("|");
    };
    /** The element itself, its labels and two ancestors: where a focus style may be drawn. */
    const carriers = (el) => {
      const out = [el];
      for (const label of el.labels ?? []) out.push(label);
      let up = el.parentElement;
      for (let i = 0; i < 2 && up; i++, up = up.parentElement) out.push(up);
      return out;
    };
    let before = new WeakMap();
    let was = null;
    const describe = (el) => {
      if (!el || el === document.body) return { key: "body", id: "body" };
      const id = el.getAttribute("data-testid");
      const name = (el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? "").trim().slice(0, 40);
      return { id: id ?? `${el.tagName.toLowerCase()}${el.getAttribute("role") ? `[${el.getAttribute("role")}]` : ""} "${name}"` };
    };
    const stops = new WeakMap();
    let next = 1;
    window.__kb = {
      /** Records the look of every focusable element and its carriers before a key press. */
      snap() {
        before = new WeakMap();
        was = document.activeElement;
        for (const el of document.querySelectorAll(FOCUSABLE)) for (const c of carriers(el)) if (!before.has(c)) before.set(c, look(c));
      },
      /** The focused stop after a key press. */
      now() {
        const el = document.activeElement;
        const info = describe(el);
        if (info.key === "body") return info;
        if (!stops.has(el)) stops.set(el, next++);
        // A move between the parts of one control (a date field's day, month and year) keeps its look.
        if (el === was) return { ...info, key: stops.get(el), indicator: true, within: true, inDialog: !!el.closest('[role="dialog"], [role="alertdialog"]'), visible: true };
        const shown = carriers(el).some((c) => before.has(c) && before.get(c) !== look(c));
        return {
          ...info,
          key: stops.get(el),
          indicator: shown,
          inDialog: !!el.closest('[role="dialog"], [role="alertdialog"]'),
          visible: el.getClientRects().length > 0,
        };
      },
    };
  });
}

/** Presses `key` (Tab, Shift+Tab, ...) and describes where the focus went. */
export async function press(page, key) {
  await page.evaluate(() => window.__kb.snap());
  await page.keyboard.press(key);
  return page.evaluate(() => window.__kb.now());
}

/** Whether the focused element matches `selector` or lies inside an element that does. */
const focusedIn = (page, selector, exact = false) =>
  page.evaluate(([sel, only]) => {
    const el = document.activeElement;
    return !!el && el !== document.body && (el.matches(sel) || (!only && !!el.closest(sel)));
  }, [selector, exact]);

const testid = (id) => (id.startsWith("[") ? id : `[data-testid="${id}"]`);

/**
 * Presses Tab (Shift+Tab with `back`) until the focus is on `target` (a test id or a selector;
 * inside it too unless `exact`), failing after `max` presses; every stop passed on the way must show a focus indicator.
 * Returns the stops.
 */
export async function tabTo(page, target, { back = false, max = 80, exact = false } = {}) {
  const selector = testid(target);
  // A target drawn after an answer (a field's entry once the document is read) is waited for, so
  // that a slow machine does not Tab round the page before it is there.
  await page.locator(selector).first().waitFor({ state: "attached", timeout: 10_000 }).catch(() => {});
  const seen = [];
  for (let i = 0; i < max; i++) {
    const stop = await press(page, back ? "Shift+Tab" : "Tab");
    seen.push(stop);
    if (stop.key !== "body") assert.ok(stop.indicator, `no focus indicator on ${stop.id} (on the way to ${target})`);
    if (await focusedIn(page, selector, exact)) return seen;
  }
  assert.fail(`${target} not reached with ${back ? "Shift+Tab" : "Tab"} in ${max} presses: ${seen.map((s) => s.id).join(", ")}`);
}

/** Reaches `target` as `tabTo` does and presses `key` (Enter) on it. */
export async function activate(page, target, { key = "Enter", ...opts } = {}) {
  await tabTo(page, target, opts);
  await page.keyboard.press(key);
}

/** Reaches each target in turn with Tab, then walks back to the first with Shift+Tab. */
export async function tabThrough(page, targets, opts) {
  for (const target of targets) await tabTo(page, target, opts);
  for (const target of [...targets].reverse().slice(1)) await tabTo(page, target, { ...opts, back: true });
}

/**
 * Walks Tab forward from inside `region` until the focus has left it and come back (no focus
 * trap: the round passes the rest of the page and wraps), with a focus indicator on each stop.
 */
export async function noTrap(page, region, { max = 300 } = {}) {
  const selector = testid(region);
  assert.ok(await focusedIn(page, selector), `the focus is not inside ${region}`);
  let left = false;
  for (let i = 0; i < max; i++) {
    const stop = await press(page, "Tab");
    if (stop.key !== "body") assert.ok(stop.indicator, `no focus indicator on ${stop.id}`);
    const inside = await focusedIn(page, selector);
    if (!inside) left = true;
    else if (left) return;
  }
  assert.fail(left ? `Tab does not come back to ${region}` : `Tab stays inside ${region}`);
}

/** Waits until the focus is on `target`. */
export async function focusIs(page, target, message) {
  const selector = testid(target);
  try {
    await page.waitForFunction((sel) => !!document.activeElement?.matches(sel), selector, { timeout: 3000 });
  } catch {
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      return el ? `${el.tagName} ${el.getAttribute("data-testid") ?? ""} ${(el.textContent ?? "").slice(0, 30)}` : "none";
    });
    assert.fail(`${message ?? "focus"}: expected on ${target}, is on ${at}`);
  }
}

/** Whether the focus is inside an open dialog. */
export const focusInDialog = (page) =>
  page.evaluate(() => !!document.activeElement?.closest('[role="dialog"], [role="alertdialog"]'));

/** Opens a dialog or menu from the focused `opener` with Enter, checks the focus moved into it,
 * closes it with Escape and checks the focus is back on the opener. */
export async function openAndEscape(page, opener, shown, { key = "Enter" } = {}) {
  await focusIs(page, opener);
  await page.keyboard.press(key);
  await page.locator(testid(shown)).first().waitFor();
  await page.waitForFunction((sel) => !!document.activeElement?.closest(sel), testid(shown), { timeout: 3000 }).catch(() =>
    assert.fail(`the focus did not move into ${shown}`),
  );
  await page.keyboard.press("Escape");
  await page.locator(testid(shown)).first().waitFor({ state: "detached" });
  await focusIs(page, opener, `after ${shown} closed`);
}

/** Asserts that axe finds no serious or critical violation on the page as it stands. */
export async function expectClean(page, where) {
  const result = await new AxeBuilder({ page }).analyze();
  const found = result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  assert.deepEqual(found, [], where);
}

/** Waits until the mock bridge has had `n` calls of `cmd`. */
export const called = (page, cmd, n = 1) =>
  page.waitForFunction(([c, k]) => window.__QUORVEL_MOCK__.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
