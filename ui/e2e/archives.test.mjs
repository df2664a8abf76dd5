// The home list, the close-session split, the correction limits and the client photo.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { openMock, openFirstArchive } from "./mock.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe("the home list", () => {
  test("typing three letters quickly calls list_archives once, 150 ms after the last", async () => {
    const { page, context, calls } = await openMock(browser, { clock: true });
    await page.getByTestId("home-view").waitFor();
    await page.clock.runFor(150);
    await page.getByTestId("archive-list").waitFor();
    const start = (await calls("list_archives")).length;
    const box = page.getByTestId("home-search");
    await box.pressSequentially("mar");
    assert.equal(await box.inputValue(), "mar");
    await page.clock.runFor(149);
    assert.equal((await calls("list_archives")).length, start);
    await page.clock.runFor(1);
    await page.waitForFunction((n) => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "list_archives").length === n, start + 1);
    const after1 = await calls("list_archives");
    assert.deepEqual(after1.at(-1).args, { query: "mar", kind: null });
    // Each keystroke restarts the wait.
    await box.press("i");
    await page.clock.runFor(100);
    await box.press("a");
    await page.clock.runFor(100);
    assert.equal((await calls("list_archives")).length, start + 1);
    await page.clock.runFor(50);
    await page.waitForFunction((n) => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "list_archives").length === n, start + 2);
    assert.deepEqual((await calls("list_archives")).at(-1).args, { query: "maria", kind: null });
    // The kind filter and a search of blanks.
    await box.fill("   ");
    await page.getByTestId("home-kind-entity").click();
    await page.clock.runFor(150);
    await page.waitForFunction((n) => window.__QUORVEL_MOCK__.calls.filter((c) => c.cmd === "list_archives").length === n, start + 3);
    assert.deepEqual((await calls("list_archives")).at(-1).args, { query: null, kind: "entity" });
    await context.close();
  });

  test("bulk delete needs the password and reports the number deleted", async () => {
    const { page, context, calls } = await openMock(browser);
    await page.getByTestId("bulk-select").click();
    await page.getByTestId("archive-card").nth(0).click();
    await page.getByTestId("archive-card").nth(2).click();
    assert.match(await page.getByTestId("bulk-count").textContent(), /2/);
    await page.getByTestId("bulk-delete").click();
    assert.equal(await page.getByTestId("bulk-confirm").isDisabled(), true);
    await page.getByTestId("bulk-password").fill("0123456789");
    await page.getByTestId("bulk-confirm").click();
    await page.getByTestId("home-note").getByText("Se eliminaron 2 clientes.").waitFor();
    const [del] = await calls("delete_archives");
    assert.equal(del.args.ids.length, 2);
    assert.equal(del.args.password, "0123456789");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="archive-card"]').length === 18);
    await context.close();
  });
});

/** A preview of 47 billable minutes in increments of 6 with four types of work. */
function preview47() {
  const types = [
    ["consultation", "Consulta", "Consultation", "hourly", 15000],
    ["drafting", "Redacción", "Drafting", "hourly", 12000],
    ["hearing", "Vista", "Hearing", "hourly", 20000],
    ["notarial", "Acta notarial", "Notarial act", "flat", 7500],
  ];
  return {
    close_preview: (args) => ({
      session_id: args.sessionId,
      ends_at: "2025-06-02T14:47:00Z",
      duration_s: 2700,
      currency: "USD",
      orphaned: false,
      options: types.map(([id, es, en, pricing, rate], i) => ({
        revision_type: { id, name_es: es, name_en: en, pricing, rate_cents: rate, sort_order: i + 1, active: true },
        charge: { billed_minutes: pricing === "flat" ? 0 : 48, amount_cents: pricing === "flat" ? rate : Math.floor((rate * 48 + 30) / 60) },
      })),
      billed_minutes: 47,
      increment_minutes: 6,
    }),
  };
}

describe("the close-session dialog", () => {
  const selections = [
    { ticks: [0], minutes: ["48"] },
    { ticks: [0, 1], minutes: ["29", "18"] },
    { ticks: [0, 1, 2], minutes: ["23", "12", "12"] },
    { ticks: [2, 0, 1], minutes: ["23", "12", "12"] },
  ];
  test("splits the billed time between the chosen types", async () => {
    const { page, context, calls } = await openMock(browser, { script: preview47 });
    await openFirstArchive(page);
    await page.getByTestId("archive-close").click();
    await page.getByTestId("close-option").first().waitFor();
    const checks = page.getByTestId("close-option-check");
    for (const { ticks, minutes } of selections) {
      for (const i of ticks) await checks.nth(i).check();
      const entries = page.getByTestId("close-line-minutes");
      const values = [];
      for (let i = 0; i < (await entries.count()); i++) values.push(await entries.nth(i).inputValue());
      assert.deepEqual(values, minutes, JSON.stringify(ticks));
      await page.getByTestId("close-clear").click();
    }
    // 23 + 12 + 12 at 150, 120 and 200 an hour; the sum matches, so no mismatch note.
    for (const i of [0, 1, 2]) await checks.nth(i).check();
    const amounts = await page.getByTestId("close-line-amount").allTextContents();
    assert.deepEqual(amounts, ["$57.50", "$24.00", "$40.00"]);
    assert.equal(await page.getByTestId("close-mismatch").count(), 0);
    // One increment more on the last line: 53 against 47, closing still allowed.
    await page.getByTestId("close-line-more").nth(2).click();
    assert.equal(await page.getByTestId("close-line-minutes").nth(2).inputValue(), "18");
    await page.getByTestId("close-mismatch").waitFor();
    // An empty entry blocks closing and shows no amount.
    await page.getByTestId("close-line-minutes").nth(1).fill("");
    assert.equal(await page.getByTestId("close-selected").isDisabled(), true);
    assert.equal(await page.getByTestId("close-line-amount").nth(1).textContent(), "—");
    await page.getByTestId("close-line-more").nth(1).click();
    assert.equal(await page.getByTestId("close-line-minutes").nth(1).inputValue(), "6");
    await page.getByTestId("close-selected").click();
    await page.getByTestId("home-view").waitFor();
    const [closed] = await calls("close_session");
    assert.deepEqual(closed.args.lines, [
      { revision_type_id: "consultation", billed_minutes: 23 },
      { revision_type_id: "drafting", billed_minutes: 6 },
      { revision_type_id: "hearing", billed_minutes: 18 },
    ]);
    assert.equal(closed.args.summary, null);
    assert.equal(closed.args.caseId, null);
    await context.close();
  });
});

function closedSession() {
  return {
    list_sessions: {
      value: [
        {
          id: "s-closed", archive_id: "a", opened_at: "2025-05-20T13:00:00Z", last_heartbeat_at: "2025-05-20T13:40:00Z",
          closed_at: "2025-05-20T13:41:00Z", close_reason: "user", revision_type_id: "consultation",
          revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 15000,
          currency: "USD", duration_s: 2460, billed_minutes: 42, amount_cents: 10500, summary: "Revisión del contrato",
          case_id: null, edit_count: 0,
          lines: [{ revision_type_id: "consultation", revision_type_name_es: "Consulta", revision_type_name_en: "Consultation", pricing: "hourly", rate_cents: 15000, billed_minutes: 42, amount_cents: 10500 }],
        },
      ],
    },
  };
}

describe("the correction dialog", () => {
  const entries = [
    { name: "100,001 minutes", hours: "0", minutes: "100001", amount: "105.00", sent: null },
    { name: "1666 h 41 min", hours: "1666", minutes: "41", amount: "105.00", sent: null },
    { name: "an amount of letters", hours: "0", minutes: "42", amount: "abc", sent: null },
    { name: "exactly 100,000 minutes", hours: "1666", minutes: "40", amount: "1.234,50", sent: { billed_minutes: 100000, amount_cents: 123450 } },
  ];
  for (const { name, hours, minutes, amount, sent } of entries) {
    test(`${name} ${sent ? "is sent" : "is refused with nothing sent"}`, async () => {
      const { page, context, calls } = await openMock(browser, { script: closedSession });
      await openFirstArchive(page);
      await page.getByTestId("tab-history").click();
      await page.getByTestId("session-edit").click();
      await page.getByTestId("correction-dialog").waitFor();
      await page.getByTestId("correction-hours").fill(hours);
      await page.getByTestId("correction-minutes").fill(minutes);
      // Leaving the time puts the rate's estimate into the amount, which is then typed over.
      await page.getByTestId("correction-minutes").press("Tab");
      await page.getByTestId("correction-amount").fill(amount);
      await page.getByTestId("correction-save").click();
      if (sent) {
        await page.getByTestId("correction-dialog").waitFor({ state: "detached" });
        const [edit] = await calls("edit_session");
        assert.deepEqual(edit.args, { sessionId: "s-closed", edit: { lines: [{ revision_type_id: "consultation", ...sent }], summary: "Revisión del contrato", reason: null } });
      } else {
        await page.getByTestId("correction-error").getByText("Revise las horas, los minutos y los importes.", { exact: false }).waitFor().catch(async () => {
          assert.fail(await page.getByTestId("correction-error").textContent());
        });
        assert.equal((await calls("edit_session")).length, 0);
      }
      await context.close();
    });
  }
});

describe("the client photo", () => {
  test("a 4000 × 3000 picture reaches the back end as its centred square in a 256 × 256 JPEG", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-details").click();
    // Red and blue bands of 500 pixels on the sides, green in the centred square.
    const png = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 4000;
      c.height = 3000;
      const g = c.getContext("2d");
      g.fillStyle = "#ff0000";
      g.fillRect(0, 0, 500, 3000);
      g.fillStyle = "#00ff00";
      g.fillRect(500, 0, 3000, 3000);
      g.fillStyle = "#0000ff";
      g.fillRect(3500, 0, 500, 3000);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    });
    await page.getByTestId("photo-input").setInputFiles({ name: "client.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
    await page.waitForFunction(() => window.__QUORVEL_MOCK__.calls.some((c) => c.cmd === "set_archive_photo"));
    const [call] = await calls("set_archive_photo");
    const photo = call.args.photo;
    assert.doesNotMatch(photo, /^data:/);
    const checked = await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
      const c = document.createElement("canvas");
      c.width = image.width;
      c.height = image.height;
      const g = c.getContext("2d");
      g.drawImage(image, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
      return { w: image.width, h: image.height, soi: [bytes[0], bytes[1]], left: at(2, 128), centre: at(128, 128), right: at(253, 128) };
    }, photo);
    assert.equal(checked.w, 256);
    assert.equal(checked.h, 256);
    assert.deepEqual(checked.soi, [0xff, 0xd8]);
    for (const pixel of [checked.left, checked.centre, checked.right]) {
      assert.ok(pixel[0] < 40 && pixel[1] > 215 && pixel[2] < 40, `green expected, got ${pixel}`);
    }
    await context.close();
  });

  test("a file that is not an image shows the unreadable note and sends nothing", async () => {
    const { page, context, calls } = await openMock(browser);
    await openFirstArchive(page);
    await page.getByTestId("tab-details").click();
    await page.getByTestId("photo-input").setInputFiles({ name: "x.png", mimeType: "image/png", buffer: Buffer.from("not a picture") });
    await page.getByTestId("photo-error").getByText("No se pudo leer la imagen.", { exact: false }).waitFor().catch(async () => assert.fail(await page.getByTestId("photo-error").textContent()));
    assert.equal((await calls("set_archive_photo")).length, 0);
    await context.close();
  });
});
