#!/usr/bin/env bash
# Coverage-guided fuzzing of the file readers with libFuzzer (ASan + UBSan).
#
#   scripts/fuzz.sh HARNESS AMOUNT [libFuzzer options...]
#     HARNESS  wave (WAV reader and sample import), instrument (.hmv reader) or
#              midifile (MIDI file reader, takes and others' files)
#              scala (.scl and .kbm readers and the tuning made from them)
#              lv2state (the LV2 plugin's state restore: the bytes a host hands back)
#              osc (the OSC input: a datagram as it arrives on the program's port)
#     AMOUNT   600s = run for 600 seconds; 10M, 500k or 2000 = that many runs;
#              coverage = the readers' line and branch coverage by the corpus
#
# The search grows its own corpus in build/fuzz/corpus/HARNESS and starts from
# the seeds in tests/instrument/fuzz/seeds and the kept regression inputs in
# tests/instrument/corpus. A crashing input is copied into
# tests/instrument/corpus (named found-HARNESS-*), where the seeded mutation
# test replays it; fix its cause, then commit it. The log and the final
# figures go to build/fuzz/logs. One process on one core, at low priority.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '4,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[[ $# -ge 2 ]] || usage
harness="$1" amount="$2"; shift 2
case "$harness" in
  wave) ext=wav; max_len=40000 ;;
  instrument) ext=hmv; max_len=33000 ;;  # nothing past the 8192-slot layout is read
  midifile) ext=mid; max_len=24000 ;;  # a take's 16 KiB of phases and a second of playing
  scala) ext=scl; max_len=8192 ;;
  lv2state) ext=hmv; max_len=33000 ;;  # a saved instrument is an instrument file
  osc) ext=osc; max_len=4096 ;;  # a controller's datagrams are small
  *) usage ;;
esac
case "$amount" in
  coverage) limit=() ;;
  *[0-9]s) limit=(-max_total_time="${amount%s}") ;;
  *[0-9]M) limit=(-runs="$(( ${amount%M} * 1000000 ))") ;;
  *[0-9]k) limit=(-runs="$(( ${amount%k} * 1000 ))") ;;
  *[0-9]) limit=(-runs="$amount") ;;
  *) usage ;;
esac

build="$root/build/fuzz"
corpus="$build/corpus/$harness"

if [[ "$amount" == coverage ]]; then
  # Source-based coverage of the same harness, replaying every input once.
  cov="$root/build/fuzz-cov"
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S "$root" -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DHARMOVEN_FUZZ=ON -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$cov" --target "${harness}_fuzzer" -- --quiet
  bin="$cov/tests/instrument/fuzz/${harness}_fuzzer"
  tmp="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$corpus"
  TMPDIR="$tmp" LLVM_PROFILE_FILE="$tmp/run.profraw" "$bin" -runs=0 \
    "$corpus" "$root/tests/instrument/fuzz/seeds" "$root/tests/instrument/corpus" >"$tmp/log" 2>&1 ||
    { cat "$tmp/log"; exit 1; }
  llvm-profdata merge -sparse "$tmp/run.profraw" -o "$tmp/run.profdata"
  case "$harness" in
    wave) sources=("$root/src/platform/wave_reader.cpp" "$root/src/engine/sample_import.cpp") ;;
    instrument) sources=("$root/src/instrument/instrument_file.cpp") ;;
    midifile) sources=("$root/src/midi/midi_file.cpp" "$root/src/midi/midi_input.cpp") ;;
    scala) sources=("$root/src/tuning/scala.cpp" "$root/src/tuning/tuning.cpp") ;;
    lv2state) sources=("$root/src/lv2/plugin.cpp" "$root/src/instrument/instrument_file.cpp") ;;
    osc) sources=("$root/src/osc/osc_message.cpp" "$root/src/osc/osc_input.cpp" "$root/src/osc/nsm.cpp") ;;
  esac
  llvm-cov report -show-functions "$bin" -instr-profile="$tmp/run.profdata" "${sources[@]}"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DHARMOVEN_FUZZ=ON -DHARMOVEN_GUI=OFF -DHARMOVEN_BENCH=OFF >/dev/null
cmake --build "$build" --target "${harness}_fuzzer" -- --quiet

crashes="$build/crashes/$harness"
logs="$build/logs"
mkdir -p "$corpus" "$crashes" "$logs"
log="$logs/$harness-$(date +%Y%m%d-%H%M%S).log"
echo "Fuzzing $harness (${limit[*]}); log: $log"

# The harness writes its input files under TMPDIR: memory-backed, and removed
# even when a crash or Ctrl-C leaves them behind.
tmp="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

status=0
TMPDIR="$tmp" UBSAN_OPTIONS="print_stacktrace=1" nice -n 10 "$build/tests/instrument/fuzz/${harness}_fuzzer" \
  "${limit[@]}" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
  -dict="$root/tests/instrument/fuzz/$harness.dict" -artifact_prefix="$crashes/" \
  "$@" "$corpus" "$root/tests/instrument/fuzz/seeds" "$root/tests/instrument/corpus" >"$log" 2>&1 || status=$?

# The last coverage figures (also when stopped early with Ctrl-C), the totals, any error.
grep -E '^#[0-9]+[[:space:]].*cov:' "$log" | tail -n 1 || true
grep -E '^stat::|^==[0-9]+==|^SUMMARY' "$log" || tail -n 20 "$log"
for found in "$crashes"/*; do
  [[ -e "$found" ]] || continue
  kind="$(basename "$found")"; kind="${kind%%-*}"
  kept="$root/tests/instrument/corpus/found-$harness-$kind-$(sha1sum "$found" | cut -c1-12).$ext"
  mv "$found" "$kept"
  echo "Kept $kind input: $kept"
done
exit $status
