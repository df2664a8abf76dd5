// Runs the page tests in Chromium against the built page: builds it when
// ui/dist or ui/dist-mock is missing, checks the shipped asset set (dist), serves
// the page built with the mock bridge (dist-mock) on 127.0.0.1 and runs
// e2e/*.test.mjs with node's test runner. Exits non-zero on any failure.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { serve } from "./serve.mjs";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(ui, "dist");
const mockDist = join(ui, "dist-mock");

if (!existsSync(join(dist, "index.html")) || !existsSync(join(mockDist, "index.html"))) {
  const build = spawnSync("npm", ["run", "build"], { cwd: ui, stdio: "inherit" });
  if (build.status !== 0) process.exit(build.status ?? 1);
}

const server = await serve(mockDist);
const { port } = server.address();
const tests = readdirSync(join(ui, "e2e"))
  .filter((name) => name.endsWith(".test.mjs"))
  .map((name) => join("e2e", name));
// The server lives in this process, so the tests run in a child that does not block it. Each file
// starts its own Chromium; a quarter of the cores' worth of them at once, so that they leave room
// for each other and for whatever else runs beside them.
const concurrency = Math.max(1, Math.floor(availableParallelism() / 4));
const child = spawn(process.execPath, ["--test", `--test-concurrency=${concurrency}`, "--test-reporter=spec", ...tests], {
  cwd: ui,
  stdio: "inherit",
  env: { ...process.env, QUORVEL_PAGE_URL: `http://127.0.0.1:${port}/`, QUORVEL_DIST: dist },
});
child.on("exit", (code, signal) => {
  server.close();
  process.exit(code ?? (signal ? 1 : 0));
});
