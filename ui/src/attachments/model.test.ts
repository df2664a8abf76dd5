import { describe, expect, test } from "vitest";
import { Annotation, type Attachment } from "../api/schemas";
import { anchorOrder, displayGroup, dragArea, formatNoteTime, noteMoment, visibleRows, type Anchor } from "./model";
import { wordsMatch } from "../lib/listing";
import { DrawQueue, drawScale, fetchWhole, nearView, needsRedraw } from "./pdfRules";

const note = (id: string, anchor: Anchor, created_at = "2025-01-01T00:00:00Z") => ({ id, anchor, created_at });

describe("anchor order", () => {
  test("whole file, PDF areas by page then y, image areas by y then x, times by t, ties by creation", () => {
    const notes = [
      note("t2", { type: "time", t: 83.5 }),
      note("p2", { type: "pdf", page: 2, x: 0, y: 0.1, w: 0.1, h: 0.1 }),
      note("r-yx2", { type: "region", x: 0.6, y: 0.2, w: 0.1, h: 0.1 }),
      note("f-late", { type: "file" }, "2025-01-03T00:00:00Z"),
      note("p1-low", { type: "pdf", page: 1, x: 0, y: 0.9, w: 0.1, h: 0.1 }),
      note("t1", { type: "time", t: 2 }),
      note("r-yx1", { type: "region", x: 0.1, y: 0.2, w: 0.1, h: 0.1 }),
      note("p1-high", { type: "pdf", page: 1, x: 0.5, y: 0.1, w: 0.1, h: 0.1 }),
      note("f-early", { type: "file" }, "2025-01-02T00:00:00Z"),
      note("r-top", { type: "region", x: 0.9, y: 0.05, w: 0.1, h: 0.1 }),
      note("t1-later", { type: "time", t: 2 }, "2025-02-01T00:00:00Z"),
    ];
    expect([...notes].sort(anchorOrder).map((n) => n.id)).toEqual([
      "f-early",
      "f-late",
      "p1-high",
      "p1-low",
      "p2",
      "r-top",
      "r-yx1",
      "r-yx2",
      "t1",
      "t1-later",
      "t2",
    ]);
  });

  test("an anchor of unknown shape is read as a note on the whole file", () => {
    const row = Annotation.parse({ id: "a", attachment_id: "f", anchor: { type: "pdf", page: 0 }, body: "x", created_at: "c", updated_at: "u", revision_count: 1 });
    expect(row.anchor).toEqual({ type: "file" });
    expect(row.revision_count).toBe(1);
  });
});

describe("time notes", () => {
  test.each([
    [83.46, 83.5, "01:23"],
    [0, 0, "00:00"],
    [59.96, 60, "00:59"],
    [3599.9, 3599.9, "59:59"],
    [3600, 3600, "1:00:00"],
    [3725.04, 3725, "1:02:05"],
    [-1, 0, "00:00"],
  ])("%s s gives t %s and the label %s", (at, t, label) => {
    expect(noteMoment(at)).toBe(t);
    expect(formatNoteTime(at)).toBe(label);
  });
});

describe("areas", () => {
  const box = { width: 1000, height: 1400 };
  test.each([
    ["a 2-pixel line over a large page", { x: 100, y: 100 }, { x: 102, y: 102 }, null],
    ["wide but only 1 % high", { x: 100, y: 100 }, { x: 600, y: 114 }, null],
    ["just over 1 % each way", { x: 0, y: 0 }, { x: 11, y: 15 }, { x: 0, y: 0, w: 0.011, h: 15 / 1400 }],
    ["dragged up and left", { x: 500, y: 700 }, { x: 250, y: 350 }, { x: 0.25, y: 0.25, w: 0.25, h: 0.25 }],
    ["past the box's corners is clamped", { x: -50, y: -50 }, { x: 1500, y: 2000 }, { x: 0, y: 0, w: 1, h: 1 }],
  ])("%s", (_, from, to, expected) => {
    const area = dragArea(box, from, to);
    if (expected === null) expect(area).toBeNull();
    else for (const k of ["x", "y", "w", "h"] as const) expect(area?.[k]).toBeCloseTo(expected[k], 9);
  });
});

describe("the list", () => {
  const row = (id: string, filename: string, more: Partial<Attachment> = {}): Attachment => ({
    id,
    archive_id: "r",
    filename,
    kind: "other",
    mime: "application/octet-stream",
    size: 10,
    blake3: "0".repeat(64),
    created_at: "2025-06-01T10:00:00Z",
    case_id: null,
    annotation_count: 0,
    preview: null,
    ...more,
  });
  const rows = [
    row("a", "Contrato 10.pdf", { kind: "pdf", size: 500, created_at: "2025-05-30T10:00:00Z", annotation_count: 2 }),
    row("b", "contrato 9.pdf", { kind: "pdf", size: 900, created_at: "2024-01-01T10:00:00Z" }),
    row("c", "Foto Año.jpg", { kind: "image", size: 100, created_at: "2025-06-01T09:00:00Z" }),
    row("d", "datos.csv", { preview: "csv", size: 50, created_at: "2025-03-01T09:00:00Z" }),
  ];
  const base = { search: "", found: new Set<string>(), groups: new Set<never>(), withNotes: false, period: "any" as const, sort: "recent" as const };
  const now = Date.parse("2025-06-02T14:00:00Z");
  test.each([
    ["no filter keeps the back end's order", {}, ["a", "b", "c", "d"]],
    ["folded words of the name", { search: "ano FOTO" }, ["c"]],
    ["or an id the back end found", { search: "firmado", found: new Set(["b"]) }, ["b"]],
    ["a group", { groups: new Set(["document"]) }, ["d"]],
    ["only with notes", { withNotes: true }, ["a"]],
    ["added in the last 7 days", { period: "7d" }, ["a", "c"]],
    ["added this year", { period: "year" }, ["a", "c", "d"]],
    ["oldest first", { sort: "oldest" }, ["b", "d", "a", "c"]],
    ["by name, numbers by value, case ignored", { sort: "name" }, ["b", "a", "d", "c"]],
    ["largest first", { sort: "size" }, ["b", "a", "c", "d"]],
  ])("%s", (_, f, ids) => {
    expect(visibleRows(rows, { ...base, ...f } as Parameters<typeof visibleRows>[1], "es", now).map((r) => r.id)).toEqual(ids);
  });
  test("groups and folded matching", () => {
    expect(displayGroup({ kind: "other", preview: "docx" })).toBe("document");
    expect(displayGroup({ kind: "other", preview: null })).toBe("other");
    expect(wordsMatch("Resolución.PDF", "resolucion pdf")).toBe(true);
    expect(wordsMatch("Resolución.PDF", "resolucion doc")).toBe(false);
  });
});

describe("PDF drawing rules", () => {
  test.each([
    ["box width over page width times the pixel ratio", 612, 612, 792, 1, 1],
    ["the pixel ratio is capped at 2", 612, 612, 792, 3, 2],
    ["a canvas never exceeds 12,000,000 pixels", 4000, 612, 792, 2, Math.sqrt(12_000_000 / (612 * 792))],
  ])("%s", (_, box, w, h, ratio, scale) => {
    const s = drawScale(box, { width: w, height: h }, ratio);
    expect(s).toBeCloseTo(scale, 9);
    expect(w * s * h * s).toBeLessThanOrEqual(12_000_000 + 1);
  });
  test.each([
    [100, 124, false],
    [100, 125, true],
    [1000, 1150, false],
    [1000, 1151, true],
    [1000, 849, true],
  ])("drawn at %s, now %s: redrawn %s", (drawn, now, redraw) => expect(needsRedraw(drawn, now)).toBe(redraw));
  test.each([
    [{ top: 2000, bottom: 2800 }, true],
    [{ top: 2001, bottom: 2800 }, false],
    [{ top: -2000, bottom: -1200 }, true],
    [{ top: -2000, bottom: -1201 }, false],
  ])("page %o near a view of 0 to 800: %s", (box, near) => expect(nearView(box, { top: 0, bottom: 800 })).toBe(near));

  test("one drawing at a time; one that runs past the time-out is cancelled", async () => {
    const queue = new DrawQueue();
    const order: string[] = [];
    const slow = queue.run(
      (signal) =>
        new Promise<void>((_, reject) => {
          order.push("slow start");
          signal.onCancel(() => reject(new Error("timed out")));
        }),
      20,
    );
    const next = queue.run(async () => void order.push("next"));
    await expect(slow).rejects.toThrow("timed out");
    await next;
    expect(order).toEqual(["slow start", "next"]);
  });
});

describe("fetching a PDF", () => {
  const file = Uint8Array.from({ length: 10_000 }, (_, i) => i % 251);
  const server = (chunk: number, fault?: "no-size" | "empty" | "status") => {
    const seen: string[] = [];
    const get = (async (_url: string, init?: RequestInit) => {
      const range = (init?.headers as Record<string, string> | undefined)?.Range ?? null;
      seen.push(range ?? "");
      const from = range ? Number(/bytes=(\d+)-/.exec(range)![1]) : 0;
      if (range && fault === "status") return new Response(file.slice(from), { status: 200 });
      const part = fault === "empty" && range ? new Uint8Array() : file.slice(from, from + chunk);
      const headers: Record<string, string> = fault === "no-size" ? {} : { "Content-Range": `bytes ${from}-${from + part.length - 1}/${file.length}` };
      return new Response(part, { status: 206, headers });
    }) as typeof fetch;
    return { get, seen };
  };
  test("ranges are asked from each next offset until the total", async () => {
    const { get, seen } = server(4096);
    expect(await fetchWhole("vault://localhost/x", get)).toEqual(file);
    expect(seen).toEqual(["", "bytes=4096-", "bytes=8192-"]);
  });
  test("a plain answer is the whole file", async () => {
    const get = (async () => new Response(file, { status: 200 })) as unknown as typeof fetch;
    expect(await fetchWhole("u", get)).toEqual(file);
  });
  test.each([
    ["no-size", "unknown size"],
    ["empty", "empty range"],
    ["status", "HTTP 200"],
  ] as const)("%s fails with %s", async (fault, message) => {
    await expect(fetchWhole("u", server(4096, fault).get)).rejects.toThrow(message);
  });
  test("a failed status", async () => {
    const get = (async () => new Response("no", { status: 404 })) as unknown as typeof fetch;
    await expect(fetchWhole("u", get)).rejects.toThrow("HTTP 404");
  });
});
