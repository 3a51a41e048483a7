import { availableParallelism } from "node:os";
import { BaseSequencer } from "vitest/node";
import { defineConfig } from "vitest/config";

// What the sequencer orders: one test file of a project.
type TestFile = Parameters<BaseSequencer["sort"]>[0][number];

// The exam screens' files take about half the time of all the page tests, yet their files are
// the smallest (the cases are shared): without a record of past runs they would start last and
// run alone at the end. They start first, so that the other files fill the other workers.
class LongestFirst extends BaseSequencer {
  override async sort(files: TestFile[]): Promise<TestFile[]> {
    const sorted = await super.sort(files);
    const long = (f: TestFile) => /[\\/]examScreens\.[^\\/]*\.test\.ts$/.test(f.moduleId);
    return [...sorted.filter(long), ...sorted.filter((f) => !long(f))];
  }
}

export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    // One browser per file, a file per core (a page test keeps about one core busy); slow CI
    // machines get generous limits rather than retries.
    maxWorkers: Math.max(1, availableParallelism()),
    sequence: { sequencer: LongestFirst },
    testTimeout: 60_000,
    hookTimeout: 90_000,
    expect: { poll: { timeout: 20_000, interval: 50 } },
  },
});
