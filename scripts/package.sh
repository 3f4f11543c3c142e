#!/usr/bin/env bash
# Builds the Debian package: a Release build of the two programs and the
# bundled instruments, then CPack. The .deb is left in build/package/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
dir="$root/build/package"
# Only what the package holds is built; the tests and benchmarks are not.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARMOVEN_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" --target harmoven-synth harmoven-cli bundled_instruments harmoven-synth-lv2-bundle -- --quiet
rm -f "$dir"/*.deb
( cd "$dir" && cpack -G DEB >/dev/null )
ls "$dir"/*.deb
