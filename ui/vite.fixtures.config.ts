import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Pages that mount single widgets for the page tests; never part of the shipped bundle.
export default defineConfig({
  root: resolve(__dirname, "e2e/fixtures"),
  base: "/",
  publicDir: resolve(__dirname, "public"),
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(__dirname, "test-results/fixtures"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: { input: { markdown: resolve(__dirname, "e2e/fixtures/markdown.html") } },
  },
});
