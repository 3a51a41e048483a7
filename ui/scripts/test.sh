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

echo "ui: test pages build"
npx vite build --config vite.fixtures.config.ts --logLevel warn

echo "ui: unit tests"
npx vitest run

echo "ui: page tests"
if [[ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium-headless-shell}" ]]; then
  echo "ui: chromium not found at ${CHROMIUM_PATH:-/usr/bin/chromium-headless-shell} (scripts/deps.sh installs it)" >&2
  exit 1
fi
npx vitest run --config vitest.e2e.config.ts
