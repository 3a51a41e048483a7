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
# The sanitizers refuse the symbolizer through Debian's alternatives link, which leaves a
# finding's stack trace as bare addresses: hand them the file it points to.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(readlink -f "$(command -v llvm-symbolizer)")
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_all

entries=("$@")
if ((${#entries[@]} == 0)); then
  entries=($(ls fuzz/corpus))
fi

# Each entry is one single-threaded process: as many run side by side as there are cores, and each
# still gets its seconds of wall time.
run_entry() {
  local entry=$1 scratch=build/fuzz/corpus/$1 log=build/fuzz/$1.log
  mkdir -p "$scratch"
  if TMPDIR=${TMPDIR:-/tmp} build/fuzz/fuzz/$entry -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$entry-" "$scratch" "fuzz/corpus/$entry" >"$log" 2>&1; then
    echo 0 >"build/fuzz/$entry.status"
  else
    echo 1 >"build/fuzz/$entry.status"
  fi
}

status=0
mkdir -p build/fuzz/findings
# An interrupted run takes its entries with it.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for entry in "${entries[@]}"; do
  rm -f "build/fuzz/$entry.status"
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  run_entry "$entry" &
done
wait
# In the order given, whatever order they ended in.
for entry in "${entries[@]}"; do
  log=build/fuzz/$entry.log
  if [[ "$(cat "build/fuzz/$entry.status" 2>/dev/null)" == 0 ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $entry: ${runs:-?} inputs, no finding"
  else
    echo "fuzz $entry: FINDING (see $log)"
    tail -30 "$log" || true
    status=1
  fi
done
exit $status
