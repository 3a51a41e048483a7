import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // Worker threads start in a fraction of a forked process's time; each file still has its own.
    pool: "threads",
    setupFiles: ["src/test/setup.ts"],
  },
});
