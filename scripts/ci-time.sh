#!/usr/bin/env bash
# ci-time.sh [COMMIT]: times the test command as a 2-core CI runner sees it: a fresh clone of
# COMMIT (default HEAD) with nothing built and ccache off, pinned to two cores, then prints each
# phase (interface build, each native build, each test run). Takes about 40 minutes.
#   VORLA_CI_CORES  the cores to pin to (default 0,1)
#   VORLA_CI_LOG    where the full output is kept (default /tmp/vorla-ci-time.log)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
cores=${VORLA_CI_CORES:-0,1}
log=${VORLA_CI_LOG:-/tmp/vorla-ci-time.log}

dir=$(mktemp -d /tmp/vorla-ci-time.XXXXXX)
trap 'rm -rf "$dir"' EXIT
git clone --quiet --no-hardlinks "$root" "$dir/src"
git -C "$dir/src" checkout --quiet --detach "$commit"

echo "ci-time: $commit on cores $cores, ccache off; full output in $log"
status=0
(cd "$dir/src" && CCACHE_DISABLE=1 exec taskset -c "$cores" bash scripts/test.sh) >"$log" 2>&1 || status=$?
sed -n '/^== phase times/,$p' "$log"
exit $status
