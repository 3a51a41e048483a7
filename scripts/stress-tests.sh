#!/usr/bin/env bash
# stress-tests.sh LABEL RUNS [BUSY]: runs the debug build's tests of one CTest label RUNS times in a
# row while BUSY processes keep the cores busy (default: the cores less two), each run in a fresh
# desktop session, and lists each test that failed with how often and where its logs are.
#
#   bash scripts/stress-tests.sh gui 20          # the cores less two busy
#   bash scripts/stress-tests.sh e2e 5 2         # two busy processes
#
# STRESS_JOBS sets the tests run side by side (default: the cores, as the test command runs them;
# the e2e label runs one journey at a time whatever it is); STRESS_TESTS, a regular expression,
# keeps only the tests of the label whose names match it. The logs of each failing run stay in
# build/debug/stress/LABEL-TIME/run-N/; passing runs leave only their line in summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if (($# < 2 || $# > 3)) || [[ ! "$2" =~ ^[1-9][0-9]*$ ]] || [[ -n "${3:-}" && ! "$3" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 LABEL RUNS [BUSY]" >&2
  exit 2
fi
label=$1
runs=$2
cores=$(nproc)
busy=${3:-$((cores > 2 ? cores - 2 : 0))}
jobs=${STRESS_JOBS:-$cores}
select=(-L "$label")
if [[ -n "${STRESS_TESTS:-}" ]]; then select+=(-R "$STRESS_TESTS"); fi

# The busy processes, and the process group of the run in progress: this script started them, so
# it ends them, however it ends (Ctrl-C included). Nothing else is touched.
busy_pids=()
run_pid=""
stop() {
  trap - EXIT INT TERM HUP
  if [[ -n "$run_pid" ]]; then
    kill -TERM -- "-$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  if ((${#busy_pids[@]})); then
    kill -TERM "${busy_pids[@]}" 2>/dev/null || true
    wait "${busy_pids[@]}" 2>/dev/null || true
  fi
}
trap 'stop' EXIT
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM HUP

# Tests as the test command builds and runs them.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset debug >/dev/null
cmake --build --preset debug -j "${STRESS_BUILD_JOBS:-$cores}"
if [[ -z "$(ctest --preset debug -N "${select[@]}" 2>/dev/null | grep -E '^ *Test +#')" ]]; then
  echo "stress: the debug build has no test labelled '$label'${STRESS_TESTS:+ matching '$STRESS_TESTS'}" >&2
  exit 2
fi

out=$root/build/debug/stress/$label-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  busy_pids+=($!)
done
echo "stress: $runs runs of '$label'${STRESS_TESTS:+ (tests matching '$STRESS_TESTS')} beside $busy busy processes on $cores cores; logs in $out"

# The e2e journeys make their own desktop sessions; every other label gets a fresh one a run.
session=(bash scripts/with-session.sh)
if [[ "$label" == e2e ]]; then session=(); fi

declare -A fail_count fail_runs
failed_runs=0
for ((run = 1; run <= runs; run++)); do
  dir=$out/run-$run
  mkdir -p "$dir"
  # The journeys leave a failure's screenshots and logs here: each run's go with that run.
  if [[ "$label" == e2e ]]; then rm -rf build/debug/e2e-artifacts; fi
  start=$SECONDS
  set +e
  # A process group of its own, so that an interrupted run leaves no test behind.
  setsid env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "${session[@]}" ctest --preset debug "${select[@]}" -j "$jobs" --output-on-failure \
    --output-junit "$dir/junit.xml" >"$dir/output.log" 2>&1 </dev/null &
  run_pid=$!
  wait "$run_pid"
  status=$?
  run_pid=""
  set -e

  # The failing tests as CTest lists them at the end: "  12 - Suite.Name (Failed)".
  mapfile -t failed < <(sed -n '/The following tests FAILED:/,$p' "$dir/output.log" |
    sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(([^)]*)\).*/\1 \2/p')
  if ((status != 0 && ${#failed[@]} == 0)); then failed=("(the-run-itself) exit-$status"); fi

  if ((${#failed[@]} == 0)); then
    echo "run $run/$runs: passed ($((SECONDS - start)) s)" | tee -a "$out/summary.txt"
    rm -rf "$dir"
    continue
  fi
  failed_runs=$((failed_runs + 1))
  if [[ "$label" == e2e && -d build/debug/e2e-artifacts ]]; then mv build/debug/e2e-artifacts "$dir/e2e-artifacts"; fi
  for entry in "${failed[@]}"; do
    name=${entry%% *}
    why=${entry#* }
    # Each failing test's own output, from its result line to the next test's.
    awk -v name="$name" '
      $0 ~ "Test +#[0-9]+: " name " " { keep = 1; print; next }
      keep && ($0 ~ /^ *Start +[0-9]+: / || $0 ~ /^[0-9]+\/[0-9]+ Test +#/ || $0 ~ /tests passed, /) { keep = 0 }
      keep { print }' "$dir/output.log" >"$dir/$name.log"
    fail_count[$name]=$((${fail_count[$name]:-0} + 1))
    fail_runs[$name]+="${fail_runs[$name]:+ }$run"
    echo "run $run/$runs: FAILED $name ($why): $dir/$name.log" | tee -a "$out/summary.txt"
  done
done

echo
echo "== $label: $runs runs, $busy busy processes, $failed_runs failing runs"
if ((failed_runs == 0)); then
  echo "no test failed" | tee -a "$out/summary.txt"
  exit 0
fi
for name in "${!fail_count[@]}"; do
  echo "$name failed ${fail_count[$name]} of $runs (runs ${fail_runs[$name]}): logs in $out/run-N/$name.log"
done | sort | tee -a "$out/summary.txt"
exit 1
