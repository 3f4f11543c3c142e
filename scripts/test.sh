#!/usr/bin/env bash
# Installs what is missing, builds the tests and runs every one of them:
# the full suite (GUI offscreen, real sound server), the engine under
# ThreadSanitizer, the file readers under Address/UndefinedBehaviorSanitizer,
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
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs" -- --quiet
}

build test -DCMAKE_BUILD_TYPE=RelWithDebInfo
build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF -DHARMOVEN_SANITIZE=thread
build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF -DHARMOVEN_SANITIZE=address,undefined

status=0
( cd "$root/build/test" && ctest --output-on-failure -j "$jobs" ) || status=1
echo "== ThreadSanitizer"
( cd "$root/build/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -L tsan ) || status=1
echo "== Address and UndefinedBehaviorSanitizer"
( cd "$root/build/asan" && UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" ASAN_OPTIONS="detect_leaks=1" \
    ctest --output-on-failure -L asan ) || status=1
echo "== Debian package"
( bash "$root/scripts/package.sh" >/dev/null && bash "$root/tests/package/check_package.sh" "$root"/build/package/*.deb ) || status=1
exit $status
