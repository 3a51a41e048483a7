#!/usr/bin/env bash
# Builds the client and the development contest server, and nothing else, then runs the client
# against that server on loopback. It builds in the test command's folder (build/debug) and shares
# its compiler cache, so a later test run reuses what this one compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/debug
mkdir -p "$build"
log=$root/$build/run.log
: >"$log"

say() { echo "run: $*"; }
# A step's own output goes to the log; a failing step shows its end.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "that step failed; its whole output is in $log" >&2
    exit 1
  fi
}

say "installing what is missing (Debian packages, the language servers' npm packages)"
quietly bash scripts/deps.sh

if [[ -f ui/package.json ]]; then
  say "building the interface (ui/)"
  quietly bash ui/scripts/build.sh
fi

# Let ccache share results between checkouts in different folders, as the test command does.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
say "building the client and the development contest server (about 12 minutes on two cores the first time; the compiler's output goes to $log)"
quietly cmake --preset debug
# On a terminal, the build's count on one line while it runs; the compiler's output goes to the log.
count() {
  local line
  while IFS= read -r line; do
    echo "$line" >>"$log"
    if [[ -t 1 && "$line" =~ ^\[([0-9]+/[0-9]+)\] ]]; then printf '\r     %s ' "${BASH_REMATCH[1]}"; fi
  done
  if [[ -t 1 ]]; then printf '\r%20s\r' ""; fi
}
if ! cmake --build --preset debug -j "$(nproc)" --target vorla_client vorla-dev-server 2>&1 | count; then
  tail -n 40 "$log" >&2
  say "the build failed; its whole output is in $log" >&2
  exit 1
fi

client=$build/src/vorla-contest-engine
server=$build/tools/vorla-dev-server
server_log=$root/$build/dev-server.log

server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT

say "starting the development contest server on 127.0.0.1:8787 (its requests go to $server_log)"
# More flags for the server, e.g. VORLA_DEV_SERVER_ARGS="--unverified --start-in 300".
read -r -a server_args <<<"${VORLA_DEV_SERVER_ARGS:-}"
# Sign-ins outlive a restart of the server, as they do on a real one.
"$server" --port 8787 --sessions "${XDG_RUNTIME_DIR:-/tmp}/vorla-dev-sessions" "${server_args[@]}" >"$server_log" 2>&1 &
server_pid=$!
# It prints its banner once it listens.
until grep -q "Ctrl+C stops the server" "$server_log"; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$server_log" >&2
    server_pid=""
    say "the development contest server did not start (is 127.0.0.1:8787 taken?)" >&2
    exit 1
  fi
  sleep 0.1
done
grep -E "sign in with|contest +:" "$server_log" | sed 's/^ */     /'

say "starting the client"
set +e
"$client" "$@"
status=$?
set -e
stop_server
server_pid=""
say "the client exited (status $status) and the server is stopped; run them again with: bash scripts/run.sh"
exit "$status"
