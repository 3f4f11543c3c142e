#!/usr/bin/env bash
# The program end to end: a private PulseAudio server (or PipeWire) with a null sink, the
# program's windows driven to play a held mouse note, the sink's monitor
# recorded with parec and the tone's pitch checked.
#   sound_test.sh PLAYER PYTHON TONE_CHECK [pulse|pipewire]
set -euo pipefail
player="$1"
source "$(dirname "${BASH_SOURCE[0]}")/../audio/private_${4:-pulse}.sh"
server_start gui-sound "$2" "$3"
export QT_QPA_PLATFORM=offscreen

status=0
timeout 60 "$player" 1.0 >"$work/player.txt" || status=$?
server_check "$status" "the program"
