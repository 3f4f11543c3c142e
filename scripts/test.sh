#!/usr/bin/env bash
# Installs what is missing, builds the tests and runs every one of them:
# the full suite (GUI offscreen, real sound server), the engine under
# ThreadSanitizer, the file readers under Address/UndefinedBehaviorSanitizer,
# a short libFuzzer search on each file reader, on the LV2 plugin's state
# restore and on the OSC input (scripts/fuzz.sh runs long ones),
# and the Debian package, unpacked and checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; CI and root shells have none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="$root/build/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
# HARMOVEN_JOBS lets a developer share the machine with other builds; CI uses every processor.
jobs=${HARMOVEN_JOBS:-$(nproc)}

build() {  # build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs" -- --quiet
}

build test -DCMAKE_BUILD_TYPE=RelWithDebInfo
build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF -DHARMOVEN_SANITIZE=thread
build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF -DHARMOVEN_SANITIZE=address,undefined
build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DHARMOVEN_FUZZ=ON -DHARMOVEN_GUI=OFF \
  -DHARMOVEN_BENCH=OFF

# fuzz HARNESS MAX_LEN: every kept input once, then 20 s of search from them in
# a scratch corpus. A crash fails the suite; its input stays in build/fuzz/crashes.
fuzz() {
  local harness="$1" max_len="$2" bin="$root/build/fuzz/tests/instrument/fuzz/${1}_fuzzer"
  local seeds="$root/tests/instrument/fuzz/seeds" kept="$root/tests/instrument/corpus"
  local scratch crashes="$root/build/fuzz/crashes/$harness" rc=0
  # The harness writes its input files under TMPDIR; memory-backed, and removed
  # here even when a crash leaves them behind.
  scratch="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
  mkdir -p "$crashes" "$scratch/corpus" "$scratch/tmp"
  TMPDIR="$scratch/tmp" "$bin" "$seeds"/* "$kept"/* >"$scratch/log" 2>&1 &&
    TMPDIR="$scratch/tmp" "$bin" -max_total_time=20 -max_len="$max_len" -timeout=10 -print_final_stats=1 \
      -dict="$root/tests/instrument/fuzz/$harness.dict" -artifact_prefix="$crashes/" \
      "$scratch/corpus" "$seeds" "$kept" >>"$scratch/log" 2>&1 || rc=1
  grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/log" || tail -n 40 "$scratch/log"
  rm -rf "$scratch"
  return $rc
}

status=0
( cd "$root/build/test" && ctest --output-on-failure -j "$jobs" ) || status=1
echo "== ThreadSanitizer"
( cd "$root/build/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -L tsan ) || status=1
echo "== Address and UndefinedBehaviorSanitizer"
( cd "$root/build/asan" && UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" ASAN_OPTIONS="detect_leaks=1" \
    ctest --output-on-failure -L asan ) || status=1
echo "== libFuzzer"
fuzz wave 40000 || status=1
fuzz instrument 33000 || status=1
fuzz midifile 24000 || status=1
fuzz scala 8192 || status=1
fuzz lv2state 33000 || status=1
fuzz osc 4096 || status=1
echo "== Debian package"
( bash "$root/scripts/package.sh" >/dev/null && bash "$root/tests/package/check_package.sh" "$root"/build/package/*.deb ) || status=1
exit $status
