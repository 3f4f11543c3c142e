#!/usr/bin/env bash
# A sound system that stops asking for sound while a note plays: a private
# jackd (dummy driver) frozen with SIGSTOP under `harmoven-cli play --api
# jack`. Within a few seconds the program names JACK, plays on through a
# private PulseAudio server instead, and the held note is heard at that
# server's null sink; the CLI ends on time and still prints its counts.
#   stall_test.sh HARMOVEN_CLI PYTHON TONE_CHECK
set -euo pipefail
cli="$1"
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
pulse_start stall "$2" "$3"
command -v jackd >/dev/null || { echo "FAIL: 'jackd' is missing; scripts/deps.sh installs it (jackd2)" >&2; exit 1; }
export JACK_DEFAULT_SERVER="harmoven-stall-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 128 >"$work/jackd.log" 2>&1 &
jack_pid=$!
# Never fails: the EXIT trap goes on to stop the PulseAudio server after it.
stop_jack() {
  kill -CONT "$jack_pid" 2>/dev/null || true
  if kill -TERM "$jack_pid" 2>/dev/null; then reap "$jack_pid" 20 "jackd after SIGTERM" || true; fi
  return 0
}
trap 'stop_jack; pulse_cleanup' EXIT
# However this script ends (a runner's SIGKILL too), the server it freezes
# does not stay frozen: it would count against every other test's servers.
( while kill -0 $$ 2>/dev/null; do sleep 0.2; done; kill -CONT "$jack_pid"; kill -TERM "$jack_pid" ) 2>/dev/null &
for _ in $(seq 100); do timeout 2 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
timeout 2 jack_lsp >/dev/null 2>&1 || { echo "FAIL: jackd did not start" >&2; cat "$work/jackd.log" >&2; exit 1; }

# A note held for 6 s (block 1 to 282).
printf '1 on 1 440 0.5\n282 off 1\n290 end\n' >"$work/score.txt"
timeout 60 "$cli" play sine "$work/score.txt" --api jack --latency low --record "$work/take.wav" \
  >"$work/play.txt" 2>"$work/play.err" &
play_pid=$!
for _ in $(seq 200); do timeout 2 jack_lsp 2>/dev/null | grep -qx "Harmoven Synth:outport 0" && break; sleep 0.05; done
# Sound has gone through JACK (the take grows) before the server freezes.
for _ in $(seq 400); do
  [[ -f "$work/take.wav" && $(stat -c %s "$work/take.wav") -gt 24044 ]] && break
  sleep 0.05
done
[[ $(stat -c %s "$work/take.wav") -gt 24044 ]] || { echo "FAIL: nothing played through JACK" >&2; exit 1; }
frozen=$("$python" -c 'import time; print(time.monotonic())')
kill -STOP "$jack_pid"
status=0
wait "$play_pid" || status=$?
kill -CONT "$jack_pid"
cat "$work/play.txt" "$work/play.err"
[[ $status -eq 0 ]] || { echo "FAIL: play ended with status $status" >&2; exit 1; }
grep -qx 'harmoven-cli: The sound system "JACK" stopped asking for sound; PulseAudio plays instead.' \
  "$work/play.err" || { echo "FAIL: the frozen JACK server was not named" >&2; exit 1; }
grep -Eq '^underruns: [0-9]+$' "$work/play.txt" || { echo "FAIL: no underrun count after a play" >&2; exit 1; }

kill -TERM "$rec_pid"
reap "$rec_pid" 20 "the recording (tone_check.py record)" || true
rec_pid=""
# The note at PulseAudio's sink: when it began after the freeze, and how long.
"$python" - "$work/rec.raw" "$work/rec.times" "$frozen" "$tone_check" <<'PY'
import array, os, sys
raw, times, frozen = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, os.path.dirname(sys.argv[4]))
from tone_check import frequency  # the median period: a gap on a loaded machine spoils only its own
s = array.array("h")
data = open(raw, "rb").read()
s.frombytes(data[: len(data) // 2 * 2])
loud = [i for i, x in enumerate(s) if abs(x) > 1000]
if not loud:
    sys.exit("FAIL: PulseAudio's sink heard nothing")
a, b = loud[0], loud[-1]
offset = min(float(w) - (int(t) // 2) / 48000 for w, t in (l.split() for l in open(times)))
began = offset + a / 48000 - frozen
length = (b - a) / 48000
f = frequency(s, a, b)
print("PulseAudio's sink: the note %.2f s after the freeze, %.2f s of it at %.1f Hz" % (began, length, f))
if not 0 < began < 8.0:
    sys.exit("FAIL: the note reached PulseAudio %.2f s after JACK froze" % began)
if length < 0.5 or not 438 < f < 442:
    sys.exit("FAIL: not the held note (%.2f s at %.1f Hz)" % (length, f))
print("PASS")
PY
