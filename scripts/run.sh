#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHARMOVEN_BENCH=OFF >/dev/null
cmake --build "$root/build/release" -- --quiet
if [[ -x "$root/build/release/src/app/harmoven-synth" ]]; then
  exec "$root/build/release/src/app/harmoven-synth" "$@"
fi
# Without the GUI, show what the engine built.
exec "$root/build/release/src/cli/harmoven-cli" slots "$@"
