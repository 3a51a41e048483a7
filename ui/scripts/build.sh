#!/usr/bin/env bash
# Installs the locked npm packages when needed, then builds the interface into ui/dist.
set -euo pipefail
cd "$(dirname "$0")/.."

# npm ci writes node_modules/.package-lock.json; reinstall when the lockfile is newer.
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "ui: npm ci"
  npm ci --no-audit --no-fund
fi

echo "ui: build"
npm run build
