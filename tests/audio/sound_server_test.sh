#!/usr/bin/env bash
# Plays a held note through RtAudio into a private PulseAudio server with a
# null sink, records the sink's monitor with parec and checks the tone.
#   sound_server_test.sh PLAYER PYTHON TONE_CHECK [LATENCY SECONDS]
set -euo pipefail
player="$1"
latency="${4:-standard}"
seconds="${5:-1.0}"
slot=2000
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
pulse_start sound "$2" "$3"

status=0
timeout 90 "$player" "$slot" "$seconds" "$latency" >"$work/player.txt" &
player_pid=$!
# While the note sounds: what the server says about the stream's buffering.
until_true 60 grep -q '^noteon=' "$work/player.txt" || true
timeout 10 pactl list sink-inputs 2>/dev/null | grep -E "Latency|application.name" | sed 's/^[[:space:]]*/server: /' || true
wait "$player_pid" || status=$?
pulse_check "$status" "the player"
