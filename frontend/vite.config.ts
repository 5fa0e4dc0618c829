import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const root = import.meta.dirname;
const sharedSources = resolve(root, "src/shared");

// The shell embeds exactly what this build writes: two documents and fifteen hashed files.
// Everything both pages use (the UI library, the command client, the shared styles and the
// built-in characters) goes into the one "global" chunk so that no extra chunk ever appears.
function chunkFor(id: string): string | undefined {
  if (id.includes("/node_modules/") || id.startsWith(sharedSources)) return "global";
  return undefined;
}

export default defineConfig({
  root,
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: process.env.PELMORANTH_FRONTEND_OUT ?? resolve(root, "dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    reportCompressedSize: false,
    target: "es2022",
    rollupOptions: {
      input: { main: resolve(root, "index.html"), reminder: resolve(root, "reminder.html") },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks: chunkFor,
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
  },
});
