import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// Version and hosts: the build passes its copy of the settings (with any
// overrides) in MORVANE_BUILD_SETTINGS; by hand, the file at the top of
// the tree is read.
const settingsFile =
  process.env.MORVANE_BUILD_SETTINGS ?? fileURLToPath(new URL("../build-settings.json", import.meta.url));
const settings = JSON.parse(readFileSync(settingsFile, "utf8"));

// The window program embeds the built files (the build puts them in its own
// folder; `vite build` by hand writes dist/) and serves them under its own
// scheme, so the build must not depend on anything outside them. The bridge is an entry of
// its own: the interface and the end-to-end tests then share one instance
// of it, with its export names kept.
export default defineConfig({
  base: "/",
  define: { __MORVANE_BUILD__: JSON.stringify(settings) },
  // Development loop: `npx vite` serves the front end with live reload. In a
  // browser the page talks to the end-to-end test server named by
  // MORVANE_E2E_URL (open /__start?token=... once); in the window program's
  // development loop (MORVANE_DEV_URL) it talks to the program itself.
  server: {
    host: "127.0.0.1",
    strictPort: true,
    proxy: process.env.MORVANE_E2E_URL
      ? Object.fromEntries(["/__start", "/__ipc", "/__test"].map((p) => [p, process.env.MORVANE_E2E_URL!]))
      : undefined,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", bridge: "src/bridge.ts" },
      preserveEntrySignatures: "exports-only",
      onwarn(warning, warn) {
        // react-router marks its modules "use client"; meaningless here.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The generated contract gets a chunk of its own: shared with the
        // bridge's chunk, it would turn that into a chunk with shortened
        // export names behind a second, re-exporting bridge file, and the
        // page's preload would name the wrong one.
        manualChunks: (id) => (id.includes("/src/api/contract.gen") ? "contract" : undefined),
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
