import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // The suite runs beside the whole ctest run; a rendered-page test can take several seconds then.
    testTimeout: 30_000,
  },
});
