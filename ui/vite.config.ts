import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// One static face under a fixed name for the native dialogs, which register it with fontconfig
// at start-up (the pages use the variable font's unicode-range pieces).
function nativeFont(): Plugin {
  const source = fileURLToPath(
    new URL("./node_modules/pretendard/dist/web/static/woff2-subset/Pretendard-Regular.subset.woff2", import.meta.url),
  );
  return {
    name: "native-font",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "fonts/Pretendard-Regular.subset.woff2", source: readFileSync(source) });
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), nativeFont()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images stay files: the page's policy allows no data: scripts and we keep the CSP simple.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    sourcemap: false,
  },
});
