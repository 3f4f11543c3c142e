#!/usr/bin/env bash
# A round trip through JACK: a private jackd with its dummy driver (or a
# private PipeWire's JACK door, with the program and the JACK tools under
# pw-jack and a recorder already in the graph), a score played by
# `harmoven-cli play --api jack --latency lowest`, the program's output port
# recorded by jack_rec, and a stop by SIGTERM half-way through a second play
# that still completes its recording.
#   jack_play_test.sh HARMOVEN_CLI PYTHON [jackd|pipewire TONE_CHECK]
set -euo pipefail
cli="$1" python="$2" server="${3:-jackd}"
source "$(dirname "${BASH_SOURCE[0]}")/../support/reap.sh"
for tool in jack_rec jack_lsp timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: '$tool' is missing; scripts/deps.sh installs it (jackd2)" >&2; exit 1; }
done
jack=()  # how the JACK clients run
if [[ "$server" == pipewire ]]; then
  source "$(dirname "${BASH_SOURCE[0]}")/private_pipewire.sh"
  pipewire_start jack "$python" "$4"
  jack=(pw-jack)
  export JACK_NO_START_SERVER=1
  for _ in $(seq 200); do timeout 2 pw-jack jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  timeout 2 pw-jack jack_lsp >/dev/null 2>&1 || { echo "FAIL: PipeWire's JACK door did not answer" >&2; exit 1; }
else
  command -v jackd >/dev/null || { echo "FAIL: 'jackd' is missing; scripts/deps.sh installs it (jackd2)" >&2; exit 1; }
  work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-jack.XXXXXX")"
  export JACK_DEFAULT_SERVER="harmoven-test-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
  jack_pid=""
  cleanup() {
    set +e
    [[ -n "$jack_pid" ]] && kill -TERM "$jack_pid" 2>/dev/null && reap "$jack_pid" 20 "jackd after SIGTERM"
    rm -rf "$work"
  }
  trap cleanup EXIT
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 50); do timeout 2 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  timeout 2 jack_lsp >/dev/null 2>&1 || { echo "FAIL: jackd did not start" >&2; cat "$work/jackd.log" >&2; exit 1; }
fi

port="Harmoven Synth:outport 0"
wait_port() {
  for _ in $(seq 200); do timeout 2 "${jack[@]}" jack_lsp 2>/dev/null | grep -qx "$port" && return 0; sleep 0.05; done
  echo "FAIL: the program's JACK port never appeared" >&2
  exit 1
}

# 1 s of 440 Hz from block 10, 2 s in all.
printf '10 on 1 440 0.5\n57 off 1\n94 end\n' >"$work/score.txt"
timeout 30 "${jack[@]}" "$cli" play sine "$work/score.txt" --api jack --latency lowest --events \
  --record "$work/play.wav" >"$work/play.txt" 2>"$work/play.err" &
play_pid=$!
wait_port
timeout 10 "${jack[@]}" jack_rec -f "$work/rec.wav" -d 1.6 -b 16 "$port" >/dev/null 2>&1 || true
wait "$play_pid" || { echo "FAIL: play ended with status $?" >&2; cat "$work/play.err" >&2; exit 1; }
cat "$work/play.txt"
grep -Eq '^note-on 1 at [0-9]+$' "$work/play.txt" || { echo "FAIL: no 'note-on 1 at NS' line" >&2; exit 1; }
grep -Eq '^underruns: [0-9]+$' "$work/play.txt" && grep -Eq '^late blocks: [0-9]+$' "$work/play.txt" ||
  { echo "FAIL: no underrun and late-block counts" >&2; exit 1; }

# What JACK carried and what the program recorded hold the same tone, without a gap.
"$python" - "$work/rec.wav" "$work/play.wav" <<'PY'
import array, math, sys, wave
for path in sys.argv[1:]:
    w = wave.open(path)
    s = array.array("h", w.readframes(w.getnframes()))
    if w.getnchannels() != 1 or w.getframerate() != 48000:
        sys.exit("FAIL: %s is not 48 kHz mono" % path)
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

# SIGTERM half-way: the program stops at once and the recording is a whole file.
printf '0 on 1 440 0.5\n400 end\n' >"$work/long.txt"
timeout 30 "${jack[@]}" "$cli" play sine "$work/long.txt" --api jack --latency lowest --record "$work/stopped.wav" \
  >"$work/stopped.txt" 2>&1 &
play_pid=$!
wait_port
# Half a second of sound in the file before the signal.
for _ in $(seq 400); do
  [[ -f "$work/stopped.wav" && $(stat -c %s "$work/stopped.wav") -gt 48044 ]] && break
  sleep 0.05
done
kill -TERM "$play_pid"
wait "$play_pid" || { echo "FAIL: play stopped by SIGTERM ended with status $?" >&2; cat "$work/stopped.txt" >&2; exit 1; }
"$python" -c "
import sys, wave
w = wave.open(sys.argv[1]); n = w.getnframes()
print('stopped recording: %.3f s' % (n / 48000.0))
sys.exit(0 if 0.2 < n / 48000.0 < 3 else 'FAIL: the stopped recording holds %d frames' % n)" "$work/stopped.wav"
echo PASS
