#!/usr/bin/env bash
# The program end to end: a private PulseAudio server with a null sink, the
# program's windows driven to play a held mouse note, the sink's monitor
# recorded with parec and the tone's pitch checked.
#   sound_test.sh PLAYER PYTHON TONE_CHECK
set -euo pipefail
player="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../audio/private_pulse.sh"
pulse_start gui-sound "$2" "$3"
export QT_QPA_PLATFORM=offscreen

status=0
timeout 90 "$player" 1.0 >"$work/player.txt" || status=$?
# The settings window marks no server that runs.
grep -qx 'pulse_line=Pulse' "$work/player.txt" ||
  { echo "FAIL: the sound system list does not show the running PulseAudio server as Pulse" >&2; cat "$work/player.txt" >&2; exit 1; }
pulse_check "$status" "the program"
