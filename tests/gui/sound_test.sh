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
pulse_check "$status" "the program"
