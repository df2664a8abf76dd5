// Prints how long the page takes to show the first rows of the lists at a practice's size (the
// mock's answers of practice-size.test.mjs), beside the goals: 100,000 report rows within 1 s,
// an archive of 8,000 notes within 1 s, 2,000 archive cards within 0.5 s. Run with the page
// served: node e2e/practice-size-times.mjs (QUORVEL_PAGE_URL as for the tests). Last, the
// main-thread work of an open archive at rest.
import { launch } from "./browser.mjs";
import { openMock } from "./mock.mjs";
import { practiceScript } from "./practice.mjs";

const browser = await launch();
const since = (page) => page.evaluate(() => performance.now());
const heap = (page) => page.evaluate(() => (performance.memory ? Math.round(performance.memory.usedJSHeapSize / 1e6) : -1));

async function measure(name, arg, goalMs, steps) {
  const { page, context, problems } = await openMock(browser, { script: practiceScript, arg });
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  const ms = await steps(page, since);
  console.log(`${name}: ${ms.toFixed(0)} ms (goal ${goalMs} ms, ratio ${(ms / goalMs).toFixed(2)}), JS heap ${await heap(page)} MB`);
  if (problems.length) console.log(problems.join("\n"));
  await context.close();
}

await measure("2,000 archive cards after the list's answer", { rows: 0, archives: 2000, notes: 0 }, 500, async (page) => {
  await page.getByTestId("home-view").waitFor();
  // From the answer's arrival (the mock answers at once) to the first card.
  const t0 = await since(page);
  await page.getByTestId("archive-card").first().waitFor();
  return (await since(page)) - t0;
});
await measure("archive with 8,000 notes", { rows: 0, archives: 0, notes: 8000 }, 1000, async (page) => {
  await page.getByTestId("archive-card").first().waitFor();
  const t0 = await since(page);
  await page.getByTestId("archive-card").first().click();
  await page.getByTestId("note-card").first().waitFor();
  return (await since(page)) - t0;
});
await measure("reports view with 100,000 rows", { rows: 100000, archives: 0, notes: 0 }, 1000, async (page) => {
  await page.getByTestId("archive-card").first().waitFor();
  const t0 = await since(page);
  await page.getByTestId("nav-reports").click();
  await page.getByTestId("report-row").first().waitFor({ timeout: 120000 });
  return (await since(page)) - t0;
});
// An open archive at rest (its session running): the page's main-thread work over 5 s, as a share
// of one core, once the session dot's pings are over (goal under 2 %).
{
  const { page, context } = await openMock(browser, {});
  await page.getByTestId("archive-card").first().click();
  await page.getByTestId("session-running").waitFor();
  await page.getByTestId("session-ping").evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  const t0 = Date.now();
  const b0 = await busy();
  await new Promise((done) => setTimeout(done, 5000));
  const share = (await busy()) - b0;
  const wall = (Date.now() - t0) / 1000;
  console.log(`idle open archive: ${((100 * share) / wall).toFixed(2)} % of a core on the page's main thread (goal under 2 %)`);
  await context.close();
}
await browser.close();
