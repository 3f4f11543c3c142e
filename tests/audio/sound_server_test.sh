#!/usr/bin/env bash
# Plays a held note through the program's sound output into a private sound
# server with a null sink, records the sink's monitor with parec and checks
# the tone.
#   sound_server_test.sh PLAYER PYTHON TONE_CHECK [LATENCY SECONDS [SERVER DOOR SYSTEM]]
# SERVER: pulse (a private PulseAudio, the default) or pipewire (a private
# PipeWire, whose recorder is another client in its graph). DOOR: default
# (the program's own choice), pulse, jack, or pw-jack (--api jack with
# PipeWire's libjack put first, as `pw-jack` does). SYSTEM: the sound system
# the player must say it plays through (empty: any).
set -euo pipefail
player="$1"
latency="${4:-standard}"
seconds="${5:-1.0}"
server="${6:-pulse}"
door="${7:-default}"
system="${8:-}"
slot=2000
source "$(dirname "${BASH_SOURCE[0]}")/private_${server}.sh"
server_start "sound-$latency" "$2" "$3"

run=(timeout 30)
api=()
case "$door" in
  default) ;;
  pulse | jack) api=("$door") ;;
  pw-jack) run+=(pw-jack) api=(jack) ;;
  *) echo "FAIL: unknown door '$door'" >&2; exit 2 ;;
esac

status=0
"${run[@]}" "$player" "$slot" "$seconds" "$latency" "${api[@]}" >"$work/player.txt" 2>"$work/player.err" &
player_pid=$!
# While the note sounds: what the server says about the stream's buffering.
for _ in $(seq 200); do grep -q '^noteon=' "$work/player.txt" 2>/dev/null && break; sleep 0.05; done
timeout 5 pactl list sink-inputs 2>/dev/null | grep -E "Latency|application.name|node.latency" |
  sed 's/^[[:space:]]*/server: /' || true
wait "$player_pid" || status=$?
cat "$work/player.err" >&2
if [[ -n "$system" ]] && ! grep -qx "system=$system" "$work/player.txt"; then
  cat "$work/player.txt"
  echo "FAIL: the player did not play through $system" >&2
  exit 1
fi
server_check "$status" "the player"
