#!/usr/bin/env bash
# scripts/stress-tests.sh against a CTest tree made here: a test that always
# passes, one that always fails and one that fails in every other run (its
# own counter file), three runs with a busy loop beside them. The report
# names the failures run by run and counts them; the status is 1; a tree of
# passing tests gives status 0; the busy loops are gone when it ends.
#   stress_script_test.sh STRESS_SCRIPT
set -euo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-stress.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; echo "it said:" >&2; cat "$work/out.txt" >&2; exit 1; }

mkdir -p "$work/flaky" "$work/green"
cat >"$work/flaky/CTestTestfile.cmake" <<'CT'
add_test(always_passes /bin/true)
add_test(always_fails /bin/false)
add_test(fails_every_other_run /bin/sh -c "n=$(cat counter 2>/dev/null || echo 0); echo $((n + 1)) >counter; [ $((n % 2)) -eq 0 ]")
CT
cat >"$work/green/CTestTestfile.cmake" <<'CT'
add_test(passes_one /bin/true)
add_test(passes_two /bin/true)
CT

# A process group of its own (setsid in a child that leads none: no fork),
# so that whatever it leaves behind can be found.
status=0
setsid bash "$script" 3 --busy 1 --jobs 2 --build "$work/flaky" --logs "$work/logs" >"$work/out.txt" 2>&1 &
group=$!
wait "$group" || status=$?
left="$(ps -eo pgid=,pid=,args= | awk -v g="$group" '$1 == g')"
if [[ -n "$left" ]]; then
  kill -- "-$group" 2>/dev/null || true
  fail "left behind: $left"
fi
[[ $status -eq 1 ]] || fail "status $status with failing tests, not 1"
grep -q '^run 1: FAILED' "$work/out.txt" || fail "run 1 not told as failed"
for run in 1 2 3; do
  block="$(awk -v r="run $run:" 'index($0, r) == 1 {on = 1; next} /^run [0-9]+:/ || /^$/ {on = 0} on' "$work/out.txt")"
  grep -qx '    always_fails (Failed)' <<<"$block" || fail "run $run does not name always_fails"
  if [[ $run -eq 2 ]]; then
    grep -qx '    fails_every_other_run (Failed)' <<<"$block" || fail "run 2 does not name fails_every_other_run"
  else
    ! grep -q 'fails_every_other_run' <<<"$block" || fail "run $run names fails_every_other_run, which passed"
  fi
  ! grep -q 'always_passes' <<<"$block" || fail "run $run names always_passes"
  [[ -s "$work/logs/run-$run.log" ]] || fail "no log of run $run"
done
grep -qE '^  3  always_fails$' "$work/out.txt" || fail "always_fails not counted in 3 runs"
grep -qE '^  1  fails_every_other_run$' "$work/out.txt" || fail "fails_every_other_run not counted in 1 run"
grep -q '3 of 3 run(s) failed' "$work/out.txt" || fail "the summary does not count the failed runs"

status=0
bash "$script" 2 --busy 1 --jobs 2 --build "$work/green" --logs "$work/logs-green" >"$work/out.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "status $status with passing tests, not 0"
grep -q 'all 2 run(s) passed' "$work/out.txt" || fail "no word that all runs passed"
echo PASS
