import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The built page is embedded into the desktop program, which serves exactly
// /index.html, one script bundle and one style sheet under /assets/ (plus the
// files of public/). The document carries no inline script or style, so the
// content security policy of the shell holds without per-document hashes.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  preview: { port: 4173, strictPort: false, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    // The preload helper would otherwise add code for dynamic imports; the
    // page has one bundle and never preloads chunks.
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    // The whole application with its libraries is one bundle by design.
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        // The style sheet is named after the entry, like the script bundle.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
});
