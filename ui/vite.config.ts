import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The PDF library's fonts, character maps, decoders and colour profiles are served from the
// embedded page under /pdfjs/, never fetched from outside. The files the library reads as data
// (character maps, standard fonts, decoders) become modules "<file>.js" holding the bytes in
// Base64, which the page imports (see pdf.ts); the rest (fallback decoder scripts, profiles,
// licences) is copied as it is, and so are the TrueType fonts, which its CSS also names.
const PDFJS_FOLDERS = ["standard_fonts", "cmaps", "wasm", "iccs"];
const DATA = /\.(bcmap|pfb|ttf|wasm)$/;
const CSS_FONT = /\.ttf$/;
function pdfjsData() {
  let outDir = "";
  return {
    name: "quorvel-pdfjs-data",
    apply: "build" as const,
    configResolved(config: { build: { outDir: string }; root: string }) {
      outDir = new URL(config.build.outDir + "/", new URL(config.root + "/", "file://")).pathname;
    },
    closeBundle() {
      const from = fileURLToPath(new URL("./node_modules/pdfjs-dist/", import.meta.url));
      for (const folder of PDFJS_FOLDERS) {
        const to = `${outDir}pdfjs/${folder}/`;
        mkdirSync(to, { recursive: true });
        for (const name of readdirSync(from + folder)) {
          const bytes = readFileSync(`${from}${folder}/${name}`);
          if (!DATA.test(name) || CSS_FONT.test(name)) writeFileSync(to + name, bytes);
          if (DATA.test(name)) writeFileSync(`${to}${name}.js`, `export default "${bytes.toString("base64")}";\n`);
        }
      }
    },
  };
}

// The built page is embedded into the desktop program, which serves exactly
// /index.html, one script bundle and one style sheet under /assets/ (plus the
// files of public/). The document carries no inline script or style, so the
// content security policy of the shell holds without per-document hashes.
// "--mode mock" builds the same page with the mock bridge into dist-mock/, for the browser tests.
export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), pdfjsData()],
  base: "/",
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  preview: { port: 4173, strictPort: false, host: "127.0.0.1" },
  build: {
    outDir: mode === "mock" ? "dist-mock" : "dist",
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
}));
