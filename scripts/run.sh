#!/usr/bin/env bash
# Builds the client and runs it against the development contest server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
if [[ -f ui/package.json ]]; then
  (cd ui && npm ci --no-audit --no-fund && npm run build)
fi
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"

client=build/dev/src/vorla-contest-engine
server=build/dev/tools/vorla-dev-server
if [[ ! -x "$client" ]]; then
  echo "run: the build finished; the client executable does not exist yet, so there is nothing to start."
  exit 0
fi
if [[ -x "$server" ]]; then
  # More flags for the server, e.g. VORLA_DEV_SERVER_ARGS="--unverified --start-in 300".
  read -r -a server_args <<<"${VORLA_DEV_SERVER_ARGS:-}"
  # Sign-ins outlive a restart of the server, as they do on a real one.
  "$server" --port 8787 --sessions "${XDG_RUNTIME_DIR:-/tmp}/vorla-dev-sessions" "${server_args[@]}" &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null || true' EXIT
fi
"$client" "$@"
