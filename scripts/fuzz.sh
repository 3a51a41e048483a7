#!/usr/bin/env bash
# Builds the fuzz entries (clang, libFuzzer, ASan + UBSan) and runs each on its seed corpus.
#   bash scripts/fuzz.sh              a short run of every entry (the test command's smoke run)
#   bash scripts/fuzz.sh 600 json_fuzz   ten minutes of one entry
# New inputs go to a scratch corpus (build/fuzz/corpus/<entry>); the seeds in fuzz/corpus stay
# as they are. A finding is written to build/fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-5}
shift || true

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all

entries=("$@")
if ((${#entries[@]} == 0)); then
  entries=($(ls fuzz/corpus))
fi

status=0
mkdir -p build/fuzz/findings
for entry in "${entries[@]}"; do
  scratch=build/fuzz/corpus/$entry
  mkdir -p "$scratch"
  log=build/fuzz/$entry.log
  if TMPDIR=${TMPDIR:-/tmp} build/fuzz/fuzz/$entry -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$entry-" "$scratch" "fuzz/corpus/$entry" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $entry: ${runs:-?} inputs, no finding"
  else
    echo "fuzz $entry: FINDING (see $log)"
    tail -30 "$log"
    status=1
  fi
done
exit $status
