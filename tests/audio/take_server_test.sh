#!/usr/bin/env bash
# Takes on a real sound server (a private PulseAudio with a null sink, or a
# private PipeWire with a recorder in its graph, played through the program's
# own choice of way, its JACK door): a
# score played by `harmoven-cli play --record` leaves a WAV and its take; the
# take rendered offline with the same instrument is the WAV sample for
# sample, and played again (`play TAKE.mid --record`) it sounds as it did.
#   take_server_test.sh HARMOVEN_CLI PYTHON TONE_CHECK WAV_DUMP INSTRUMENT [pulse|pipewire]
set -euo pipefail
cli="$1" wav_dump="$4" instrument="$5"
source "$(dirname "${BASH_SOURCE[0]}")/private_${6:-pulse}.sh"
server_start take "$2" "$3"

# Frames of a WAV as raw bytes, through the strict reader (every header field,
# the header counting the whole file) and Python's wave module.
frames() { "$python" "$wav_dump" "$1" "$1.raw" --complete >/dev/null && echo "$1.raw"; }
# same A B [LIMIT]: the first LIMIT (default all) bytes of A's frames are B's.
same() {
  local a b
  a="$(frames "$1")" b="$(frames "$2")"
  if [[ -z "${3:-}" ]]; then
    cmp "$a" "$b"
  else
    cmp -n "$3" "$a" "$b"
  fi
}

# Two notes that glide and overlap, 1.7 s in all.
printf '5 on 1 440 0.5\n20 move 1 466.16 0.3\n30 on 2 659.25 0.6\n45 off 1\n60 off 2\n80 end\n' >"$work/score.txt"
for latency in low standard; do
  echo "== $latency"
  live="$work/live-$latency.wav"
  timeout 30 "$cli" play "$instrument" "$work/score.txt" --latency "$latency" --record "$live"
  [[ -s "${live%.wav}.mid" ]] || { echo "FAIL: no take beside $live" >&2; exit 1; }
  timeout 30 "$cli" render "$instrument" "${live%.wav}.mid" "$work/again-$latency.wav"
  same "$live" "$work/again-$latency.wav" || { echo "FAIL: the take renders otherwise than its WAV ($latency)" >&2; exit 1; }
  bytes=$(stat -c %s "$(frames "$live")")
  [[ $bytes -gt 100000 ]] || { echo "FAIL: the WAV holds only $bytes bytes" >&2; exit 1; }

  replay="$work/replay-$latency.wav"
  timeout 30 "$cli" play "$instrument" "${live%.wav}.mid" --latency "$latency" --record "$replay"
  same "$live" "$replay" "$bytes" || { echo "FAIL: the take played again sounds otherwise ($latency)" >&2; exit 1; }
  echo "take, render and replay agree over $((bytes / 2)) frames"
done
