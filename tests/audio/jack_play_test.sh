#!/usr/bin/env bash
# A round trip through JACK: a private jackd with its dummy driver (or a
# private PipeWire's JACK door, with the program and the JACK clients under
# pw-jack and a recorder already in the graph), a score played by
# `harmoven-cli play --api jack --latency lowest`, the program's output port
# recorded by a JACK client of the test's own (jack_tap), and a stop by
# SIGTERM half-way through a second play that still completes its recording.
# With jackd, run through own_jack.sh, so its server and clients meet no
# other test's.
#   jack_play_test.sh HARMOVEN_CLI PYTHON JACK_TAP [jackd|pipewire TONE_CHECK]
set -euo pipefail
cli="$1" python="$2" tap="$3" server="${4:-jackd}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/reap.sh"
for tool in jack_lsp timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: '$tool' is missing; scripts/deps.sh installs it (jackd2)" >&2; exit 1; }
done
rec_pid=""

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, at most
# SECONDS; then fails the test saying WHAT did not happen.
wait_for() {
  local seconds="$1" what="$2" end=$((SECONDS + $1))
  shift 2
  while ! "$@"; do
    if ((SECONDS >= end)); then
      echo "FAIL: waited $seconds s for $what" >&2
      return 1
    fi
    sleep 0.05
  done
}

jack=()  # how the JACK clients run
if [[ "$server" == pipewire ]]; then
  source "$(dirname "${BASH_SOURCE[0]}")/private_pipewire.sh"
  pipewire_start jack "$python" "$5"
  jack=(pw-jack)
  export JACK_NO_START_SERVER=1
  trap 'set +e; [[ -n "$rec_pid" ]] && kill -TERM "$rec_pid" 2>/dev/null && reap "$rec_pid" 20 "jack_tap after SIGTERM"; pipewire_cleanup' EXIT
  door_answers() { timeout 10 pw-jack jack_lsp >/dev/null 2>&1; }
  wait_for 60 "PipeWire's JACK door to answer (the test's private PipeWire did not start)" door_answers || exit 1
else
  command -v jackd >/dev/null || { echo "FAIL: 'jackd' is missing; scripts/deps.sh installs it (jackd2)" >&2; exit 1; }
  work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-jack.XXXXXX")"
  export JACK_DEFAULT_SERVER="harmoven-test-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jack_pid=""
  cleanup() {
    set +e
    [[ -n "$rec_pid" ]] && kill -TERM "$rec_pid" 2>/dev/null && reap "$rec_pid" 20 "jack_tap after SIGTERM"
    [[ -n "$jack_pid" ]] && kill -TERM "$jack_pid" 2>/dev/null && reap "$jack_pid" 20 "jackd after SIGTERM"
    rm -rf "$work"
  }
  trap cleanup EXIT
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  server_answers() {
    if ! kill -0 "$jack_pid" 2>/dev/null; then
      echo "FAIL: the test's JACK server did not start (jackd ended); it said:" >&2
      cat "$work/jackd.log" >&2
      jack_pid=""
      exit 1
    fi
    timeout 10 jack_lsp >/dev/null 2>&1
  }
  wait_for 30 "the test's JACK server (jackd -n $JACK_DEFAULT_SERVER) to answer" server_answers ||
    { cat "$work/jackd.log" >&2; exit 1; }
fi

port="Harmoven Synth:outport 0"
listed() { timeout 10 "${jack[@]}" jack_lsp 2>/dev/null | grep -qx "$1"; }

# The tap listens first, and connects itself to the program's port the
# moment it appears, a second before the tone begins.
said() { grep -qx "$1" "$work/tap.txt"; }
"${jack[@]}" "$tap" "$work/rec.raw" "$port" >"$work/tap.txt" 2>"$work/tap.err" &
rec_pid=$!
wait_for 30 "jack_tap to listen" said listening || { cat "$work/tap.err" >&2; exit 1; }

# 1 s of 440 Hz from block 50, 3 s in all.
printf '50 on 1 440 0.5\n97 off 1\n140 end\n' >"$work/score.txt"
timeout 60 "${jack[@]}" "$cli" play sine "$work/score.txt" --api jack --latency lowest --events --record "$work/play.wav" \
  >"$work/play.txt" 2>"$work/play.err" &
play_pid=$!
wait_for 30 "jack_tap to hear the program's port" said connected || { cat "$work/play.err" "$work/tap.err" >&2; exit 1; }
wait "$play_pid" || { echo "FAIL: play ended with status $?" >&2; cat "$work/play.err" >&2; exit 1; }
kill -TERM "$rec_pid"
tap_status=0
reap "$rec_pid" 20 "jack_tap after SIGTERM" || tap_status=$?
rec_pid=""
[[ $tap_status -eq 0 ]] || { echo "FAIL: jack_tap ended with status $tap_status" >&2; cat "$work/tap.err" >&2; exit 1; }
cat "$work/play.txt"
grep -Eq '^note-on 1 at [0-9]+$' "$work/play.txt" || { echo "FAIL: no 'note-on 1 at NS' line" >&2; exit 1; }
grep -Eq '^underruns: [0-9]+$' "$work/play.txt" && grep -Eq '^late blocks: [0-9]+$' "$work/play.txt" ||
  { echo "FAIL: no underrun and late-block counts" >&2; exit 1; }

# What JACK carried and what the program recorded hold the same tone, without a gap.
"$python" - "$work/rec.raw" "$work/play.wav" <<'PY'
import array, math, sys, wave
# What the tap heard is raw 48 kHz 16-bit mono; the program's recording is a
# WAV file, read by the wave module.
def samples(path, raw):
    if raw:
        data = open(path, "rb").read()
        return array.array("h", data[: len(data) // 2 * 2])
    w = wave.open(path)
    if (w.getnchannels(), w.getframerate(), w.getsampwidth()) != (1, 48000, 2):
        sys.exit("FAIL: %s is not 48 kHz 16-bit mono" % path)
    return array.array("h", w.readframes(w.getnframes()))

for path, raw in ((sys.argv[1], True), (sys.argv[2], False)):
    s = samples(path, raw)
    loud = [i for i, x in enumerate(s) if abs(x) > 1000]
    if not loud:
        sys.exit("FAIL: %s is silent" % path)
    a, b = loud[0], loud[-1]
    tone = s[a:b]
    zeros = run = 0
    for x in tone:
        run = run + 1 if x == 0 else 0
        zeros += run == 24  # half a millisecond of silence inside the tone
    crossings = sum(1 for i in range(1, len(tone)) if tone[i - 1] < 0 <= tone[i])
    f = crossings / (len(tone) / 48000.0)
    print("%s: %.3f s of tone at %.1f Hz, %d gaps" % (path, len(tone) / 48000.0, f, zeros))
    if zeros or not 430 < f < 450:
        sys.exit("FAIL: %s" % path)
PY

# SIGTERM half-way: the program stops at once and the recording is a whole
# file holding at least what it held when the signal came, and not the rest
# of the score's 8.5 s.
printf '0 on 1 440 0.5\n400 end\n' >"$work/long.txt"
timeout 60 "${jack[@]}" "$cli" play sine "$work/long.txt" --api jack --latency lowest --record "$work/stopped.wav" \
  >"$work/stopped.txt" 2>&1 &
play_pid=$!
wait_for 30 "the program's JACK port" listed "$port" || { cat "$work/stopped.txt" >&2; exit 1; }
# Half a second recorded (44 bytes of header, 2 a frame).
recorded_bytes() { stat -c %s "$work/stopped.wav" 2>/dev/null || echo 0; }
holds_a_half() { (( $(recorded_bytes) >= 44 + 24000 * 2 )); }
wait_for 30 "half a second in the recording" holds_a_half || { cat "$work/stopped.txt" >&2; exit 1; }
before=$(( ($(recorded_bytes) - 44) / 2 ))
kill -TERM "$play_pid"
wait "$play_pid" || { echo "FAIL: play stopped by SIGTERM ended with status $?" >&2; cat "$work/stopped.txt" >&2; exit 1; }
"$python" -c "
import sys, wave
w = wave.open(sys.argv[1]); n = w.getnframes(); before = int(sys.argv[2])
print('stopped recording: %.3f s (%.3f s before the signal)' % (n / 48000.0, before / 48000.0))
if n < before:
    sys.exit('FAIL: the stopped recording holds %d frames, fewer than the %d it held before the signal' % (n, before))
if n >= 400 * 1024:
    sys.exit('FAIL: the stopped recording holds the whole score: the signal did not stop the play')" \
  "$work/stopped.wav" "$before"
echo PASS
