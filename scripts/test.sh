#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the native tests
# (AddressSanitizer + UndefinedBehaviorSanitizer build, then the concurrency tests
# under ThreadSanitizer) and, once the interface exists, the interface's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh

jobs=$(nproc)
# Most native tests wait on sockets, timers and windows: twice as many run as there are cores.
# The desktop tests take turns (RESOURCE_LOCK) and start first.
test_jobs=$((2 * jobs))
status=0

# Each phase's wall time is listed at the end (scripts/ci-time.sh reads it).
timings=()
phase_name=""
phase_start=$SECONDS
phase() {
  if [[ -n "$phase_name" ]]; then
    timings+=("$(printf '%-36s %6ds' "$phase_name" $((SECONDS - phase_start)))")
  fi
  phase_name=$1
  phase_start=$SECONDS
  if [[ -n "$1" ]]; then echo "== $1"; fi
}

# The sanitizer builds need some 15 GB; a full disk shows up as a linker crash, so say it first.
free_kb=$(df -Pk . | awk 'NR == 2 {print $4}')
echo "== $((free_kb / 1048576)) GB free on the build disk"
if ((free_kb < 15 * 1048576)); then
  echo "warning: less than 15 GB free; the build may fail with 'No space left on device'" >&2
fi

phase "layer check"
bash scripts/check-layers.sh || status=1

# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

# The interface is built first: the native build embeds ui/dist.
if [[ -f ui/package.json ]]; then
  phase "interface build"
  bash ui/scripts/build.sh
fi

# Tests that need a display, a session bus or the keyring get them from with-session.sh.
session=()
if [[ -f scripts/with-session.sh ]]; then
  session=(bash scripts/with-session.sh)
fi

phase "native build (debug: ASan + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
phase "native tests (debug: ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "${session[@]}" ctest --preset debug -j "$test_jobs" -LE e2e || status=1

# The candidate's journeys through the whole client, one after another; each journey makes its
# own desktop session (tests/e2e/run.sh).
phase "end-to-end journeys (debug client, WebDriver)"
UBSAN_OPTIONS=print_stacktrace=1 ctest --preset debug -L e2e || status=1

# Only the concurrency tests and what they need are built with ThreadSanitizer.
phase "concurrency build (ThreadSanitizer)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target vorla_tests
phase "concurrency tests (ThreadSanitizer)"
# These too wait on sockets and timers more than they compute: twice as many as there are cores.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt" \
  "${session[@]}" ctest --preset tsan -j "$test_jobs" || status=1

phase "fuzz smoke runs (a few seconds an entry)"
bash scripts/fuzz.sh 5 || status=1

if [[ -f ui/package.json ]]; then
  phase "interface tests"
  (cd ui && VORLA_UI_BUILT=1 bash scripts/test.sh) || status=1
fi
phase ""

echo "== phase times"
printf '%s\n' "${timings[@]}"
printf '%-36s %6ds\n' "total" "$SECONDS"

if ((status)); then
  echo "SOME TESTS FAILED"
else
  echo "ALL TESTS PASSED"
fi
exit $status
