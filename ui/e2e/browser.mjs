// Chromium for the page tests: the Debian browser driven through playwright-core.
import { chromium } from "playwright-core";

export const PAGE_URL = process.env.QUORVEL_PAGE_URL ?? "http://127.0.0.1:4173/";

export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** A new page that records console errors, page errors and refused requests. */
export async function openPage(browser, { url = PAGE_URL, init } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page: ${err.message}`));
  page.on("requestfailed", (req) => problems.push(`request: ${req.url()} ${req.failure()?.errorText}`));
  if (init) await page.addInitScript(init.fn, init.arg);
  await page.goto(url);
  return { page, context, problems };
}
