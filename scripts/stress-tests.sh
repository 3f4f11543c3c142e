#!/usr/bin/env bash
# Runs the test suite N times with busy loops beside it, as a loaded machine
# or a small CI runner would, and says which tests failed in which run: a
# test that fails now and then is found here rather than in CI.
#
#   scripts/stress-tests.sh N [--busy K] [--jobs J] [--build DIR] [--full] [-- CTEST_ARGS...]
#
#   N            how many runs
#   --busy K     busy loops beside the suite (default: half the processors)
#   --jobs J     ctest -j J (default: every processor)
#   --build DIR  a build tree to test as it is (default: build/test, configured
#                and built first)
#   --full       each run is the whole test command, scripts/test.sh (all the
#                build trees, sanitizers, fuzzers, package) instead of ctest
#   --logs DIR   where the runs' logs go (default: build/stress/<time>)
#   CTEST_ARGS   passed on to ctest (e.g. -R Jack, -L sound)
#
# Each run's log is DIR/run-K.log; the exit status is 0 only when every run
# passed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '5,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[[ $# -ge 1 && "$1" =~ ^[0-9]+$ && "$1" -ge 1 ]] || usage
runs="$1"; shift
cores=$(nproc)
busy=$(( cores / 2 ))
jobs=$cores
build="$root/build/test"
given=0
full=0
logs=""
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --busy) busy="${2:?}"; shift 2 ;;
    --jobs) jobs="${2:?}"; shift 2 ;;
    --build) build="$(cd "${2:?}" && pwd)"; given=1; shift 2 ;;
    --full) full=1; shift ;;
    --logs) logs="${2:?}"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) usage ;;
  esac
done
[[ "$busy" =~ ^[0-9]+$ && "$jobs" =~ ^[0-9]+$ && "$jobs" -ge 1 ]] || usage

[[ -n "$logs" ]] || logs="$root/build/stress/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$logs"
logs="$(cd "$logs" && pwd)"

export QT_QPA_PLATFORM=offscreen
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$root/build/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

if [[ $full -eq 0 && $given -eq 0 ]]; then
  # The tree is built once, before the load starts.
  bash "$root/scripts/deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" -- --quiet
fi

# The busy loops: each one a shell spinning on one processor, ended (by the
# process ids started here) on every way out.
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$busy"); do
  ( trap - INT TERM; while :; do :; done ) &
  loops+=($!)
done

echo "stress: $runs run(s), $busy busy loop(s) on $cores processor(s), $( [[ $full -eq 1 ]] && echo "scripts/test.sh with HARMOVEN_JOBS=$jobs" || echo "ctest -j $jobs in ${build#"$root"/}"); logs in ${logs#"$root"/}"

# The names of the tests a ctest log lists as failed ("  12 - Name (Failed)").
failed_in() {
  awk '/^The following tests FAILED:/ {on = 1; next}
       on && /^[[:space:]]+[0-9]+ - / {sub(/^[[:space:]]+[0-9]+ - /, ""); print; next}
       on && !/^[[:space:]]/ {on = 0}' "$1"
}

declare -A count=()
bad_runs=0
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  start=$(date +%s)
  status=0
  if [[ $full -eq 1 ]]; then
    HARMOVEN_JOBS="$jobs" bash "$root/scripts/test.sh" </dev/null >"$log" 2>&1 || status=$?
  else
    ( cd "$build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}" ) </dev/null >"$log" 2>&1 || status=$?
  fi
  seconds=$(( $(date +%s) - start ))
  mapfile -t failed < <(failed_in "$log")
  if [[ $status -eq 0 ]]; then
    echo "run $run: passed (${seconds} s)"
  else
    bad_runs=$((bad_runs + 1))
    if [[ ${#failed[@]} -eq 0 ]]; then
      echo "run $run: FAILED with status $status, no failed test named (${seconds} s; see ${log#"$root"/})"
    else
      echo "run $run: FAILED (${seconds} s; ${log#"$root"/}):"
    fi
    for t in "${failed[@]}"; do
      echo "    $t"
      name="${t% (*}"
      count["$name"]=$(( ${count["$name"]:-0} + 1 ))
    done
  fi
done

echo
if [[ $bad_runs -eq 0 ]]; then
  echo "stress: all $runs run(s) passed"
  exit 0
fi
echo "stress: $bad_runs of $runs run(s) failed; the tests that failed, with the number of runs they failed in:"
for name in "${!count[@]}"; do echo "  ${count[$name]}  $name"; done | sort -rn
exit 1
