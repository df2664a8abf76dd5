// The built page must be exactly what the program embeds: /index.html with no
// inline script or style, one script bundle and one style sheet under /assets/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const dist = process.env.QUORVEL_DIST ?? new URL("../dist", import.meta.url).pathname;
const html = readFileSync(join(dist, "index.html"), "utf8");
const assets = readdirSync(join(dist, "assets"));

test("the asset folder holds one script bundle, one style sheet and the PDF worker", () => {
  assert.equal(assets.filter((f) => f.endsWith(".js")).length, 1, assets.join(", "));
  assert.equal(assets.filter((f) => f.endsWith(".css")).length, 1, assets.join(", "));
  assert.equal(assets.filter((f) => f.endsWith(".mjs")).length, 1, assets.join(", "));
  for (const f of assets) assert.match(f, /^(index-[A-Za-z0-9_-]+\.(js|css)|pdf\.worker\.min-[A-Za-z0-9_-]+\.mjs)$/);
});

test("the PDF library's data folders are part of the page", () => {
  for (const folder of ["standard_fonts", "cmaps", "wasm", "iccs"]) assert.ok(readdirSync(join(dist, "pdfjs", folder)).length > 0, folder);
});

test("index.html loads them by absolute path with crossorigin", () => {
  const js = assets.find((f) => f.endsWith(".js"));
  const css = assets.find((f) => f.endsWith(".css"));
  assert.match(html, new RegExp(`<script type="module" crossorigin src="/assets/${js}"></script>`));
  assert.match(html, new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${css}">`));
  assert.match(html, /<html lang="es">/);
  assert.match(html, /<title>Quorvel<\/title>/);
  assert.match(html, /href="\/favicon\.png"/);
  assert.match(html, /<div id="root"><\/div>/);
});

test("index.html has no inline script or style", () => {
  const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  for (const [, body] of scripts) assert.equal(body.trim(), "");
  assert.doesNotMatch(html, /<style\b/);
  assert.doesNotMatch(html, /\sstyle="/);
  assert.doesNotMatch(html, /\son[a-z]+="/);
});

test("the page icon is a PNG", () => {
  const png = readFileSync(join(dist, "favicon.png"));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
});

test("the shipped bundle holds neither the mock bridge nor its demo practice", () => {
  const js = readFileSync(join(dist, "assets", assets.find((f) => f.endsWith(".js"))), "utf8");
  // Markers of the mock bridge, its scripted answers and the demo practice's data.
  for (const marker of ["__QUORVEL_MOCK__", "__QUORVEL_MOCK_SCRIPT__", "K7QM-3XWP-RT2D-NV4H", "Cooperativa Agrícola de Utuado", "María Isabel Rodríguez Colón", "Ruiz & Asociados"]) {
    assert.equal(js.includes(marker), false, marker);
  }
});
