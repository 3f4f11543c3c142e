#!/usr/bin/env bash
# What `harmoven-cli play --api pulse` says of the PulseAudio server: one that
# runs plays; one that is not there, one stopped with SIGSTOP (it takes the
# connection and never answers) and one that refuses the program are told
# apart, each of the server's ways within its bound, and the play ends with
# status 1. (With the server stopped, ALSA's default device, PulseAudio's
# plugin, waits out libpulse's own 30 s after them.)
#   pulse_answer_test.sh HARMOVEN_CLI PYTHON TONE_CHECK
set -euo pipefail
cli="$1"
source "$(dirname "${BASH_SOURCE[0]}")/private_pulse.sh"
pulse_start pulse-answer "$2" "$3"
printf '0 on 1 440 0.5\n20 end\n' >"$work/score.txt"

# What the play says when no way to play opens: each way's reason, the
# PulseAudio server's two (PipeWire's door through our own client, then
# RtAudio's) first, as --api pulse puts them.
refused() { echo "harmoven-cli: the sound output did not open: PipeWire (PulseAudio): $1; PulseAudio: $1;"; }

# play ROW STATUS SAYS [PREFIX...]: one row: the play (run through PREFIX)
# ends with STATUS and says SAYS.
failed=0
play() {
  local row="$1" want="$2" says="$3" status=0
  shift 3
  "$@" timeout 60 "$cli" play sine "$work/score.txt" --api pulse >"$work/out.txt" 2>&1 || status=$?
  if [[ $status -ne $want ]] || ! grep -qF -- "$says" "$work/out.txt"; then
    echo "FAIL: $row: status $status (not $want), it said:" >&2
    cat "$work/out.txt" >&2
    failed=1
  else
    echo "$row: $says"
  fi
}
play "the server, running" 0 "underruns: "
play "no server there" 1 "$(refused "no PulseAudio server is running")" \
  env PULSE_SERVER="unix:$work/no-server-here"

# Another user's program is refused by the server: a socket it may reach,
# and the program run as nobody. Only root can be another user.
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  mkdir -m 755 "$work/open"
  chmod 711 "$work"
  timeout 10 pactl load-module module-native-protocol-unix socket="$work/open/native" >/dev/null
  chmod 644 "$work/score.txt" "$PULSE_CLIENTCONFIG"
  play "the server, to another user" 1 \
    "$(refused "the PulseAudio server refused the connection (Access denied)")" \
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ PULSE_SERVER="unix:$work/open/native"
else
  echo "the refusing server's row needs root (to run the program as another user): not played"
fi

pid="$(cat "$PULSE_RUNTIME_PATH/pid")"
kill -STOP "$pid"
start=$SECONDS
play "the server, stopped" 1 \
  "$(refused "the PulseAudio server did not answer within 5 s (it is busy or stopped)")"
kill -CONT "$pid"
echo "the stopped server's row took $((SECONDS - start)) s"
[[ $failed -eq 0 ]] && echo PASS
exit $failed
