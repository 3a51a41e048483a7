#!/usr/bin/env bash
# run.sh JOURNEY: one candidate journey (tests/e2e/journeys.mjs) in a private desktop session.
# Where the machine allows it, the journey also gets a network namespace of its own: the client's
# built-in server address (127.0.0.1:8787) is then its own, whatever else runs on the machine,
# and nothing the client opens can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ ! -f tests/e2e/node_modules/.package-lock.json ]]; then
  (cd tests/e2e && npm ci --no-audit --no-fund)
fi

journey=(bash scripts/with-session.sh node tests/e2e/journeys.mjs "$@")
if [[ -z "${VORLA_E2E_NETNS:-}" ]] && unshare --net true 2>/dev/null; then
  export VORLA_E2E_NETNS=1
  exec unshare --net bash -c 'ip link set lo up && exec "$@"' bash "${journey[@]}"
fi
exec "${journey[@]}"
