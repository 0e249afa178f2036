import { defineConfig } from "vite";

// The window program embeds dist/ and serves it under its own scheme, so the
// build must not depend on anything outside it. The bridge is an entry of
// its own: the interface and the end-to-end tests then share one instance
// of it, with its export names kept.
export default defineConfig({
  base: "/",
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
      output: { entryFileNames: "assets/[name]-[hash].js", chunkFileNames: "assets/[name]-[hash].js" },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
