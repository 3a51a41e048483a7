#!/usr/bin/env bash
# Builds the interface, then runs the logic tests (Vitest) and the page tests (Playwright
# driving Debian's chromium headless shell against the built bundle with a fake native bridge).
set -euo pipefail
cd "$(dirname "$0")/.."

# The test command has built ui/dist in its own phase just before; a run on its own builds it here.
if [[ "${VORLA_UI_BUILT:-}" != 1 ]]; then
  bash scripts/build.sh
fi

export TZ=UTC

# The test pages build beside the unit tests: the build waits on its workers and the unit
# tests on their start-up more than either keeps two cores busy.
echo "ui: test pages build, beside the unit tests"
npx vite build --config vite.fixtures.config.ts --logLevel warn &
fixtures=$!

echo "ui: unit tests"
unit=0
npx vitest run || unit=$?
fixtures_status=0
wait "$fixtures" || fixtures_status=$?
if ((fixtures_status)); then
  echo "ui: the test pages build failed" >&2
  exit "$fixtures_status"
fi
if ((unit)); then exit "$unit"; fi

echo "ui: page tests"
if [[ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium-headless-shell}" ]]; then
  echo "ui: chromium not found at ${CHROMIUM_PATH:-/usr/bin/chromium-headless-shell} (scripts/deps.sh installs it)" >&2
  exit 1
fi
npx vitest run --config vitest.e2e.config.ts
