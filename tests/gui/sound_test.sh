#!/usr/bin/env bash
# The program end to end: a private PulseAudio server with a null sink, the
# program's windows driven to play a held mouse note, the sink's monitor
# recorded with parec and the tone's pitch checked.
#   sound_test.sh PLAYER PYTHON TONE_CHECK
# The server gets its own runtime, state and home folders, so it clashes
# with no other server or test; it is killed on every way out.
set -euo pipefail
player="$1" python="$2" tone_check="$3"

for tool in pulseaudio pactl parec timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: '$tool' is missing; scripts/deps.sh installs it (packages pulseaudio, pulseaudio-utils)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-gui-sound.XXXXXX")"
rec_pid=""
cleanup() {
  set +e
  if [[ -n "$rec_pid" ]]; then
    kill -TERM "$rec_pid" 2>/dev/null
    wait "$rec_pid" 2>/dev/null
  fi
  timeout 5 pulseaudio --kill 2>/dev/null
  if [[ -f "$PULSE_RUNTIME_PATH/pid" ]]; then
    pid="$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null)"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$work/run/pulse" "$work/state" "$work/home"
chmod 700 "$work/run" "$work/run/pulse"
export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run/pulse" PULSE_STATE_PATH="$work/state"
export HOME="$work/home" PULSE_SERVER="unix:$work/run/pulse/native"
echo "autospawn = no" >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"
export QT_QPA_PLATFORM=offscreen
unset PULSE_SINK PULSE_SOURCE

timeout 20 pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
  --log-target="file:$work/pulse.log" \
  --load="module-null-sink sink_name=harmoven_null rate=48000 channels=1 format=s16le" \
  --load=module-native-protocol-unix 2>>"$work/pulse.log" || true
up=0
for _ in $(seq 100); do
  if timeout 5 pactl info >/dev/null 2>&1; then up=1; break; fi
  sleep 0.1
done
if [[ $up -ne 1 ]]; then
  echo "FAIL: the private PulseAudio server did not answer" >&2
  cat "$work/pulse.log" >&2
  exit 1
fi
timeout 5 pactl set-default-sink harmoven_null

"$python" "$tone_check" record "$work/rec.raw" "$work/rec.times" harmoven_null.monitor &
rec_pid=$!
for _ in $(seq 100); do [[ -s "$work/rec.times" ]] && break; sleep 0.05; done
if [[ ! -s "$work/rec.times" ]]; then
  echo "FAIL: parec records nothing from harmoven_null.monitor" >&2
  exit 1
fi

status=0
timeout 60 "$player" 1.0 >"$work/player.txt" || status=$?
cat "$work/player.txt"
if [[ $status -ne 0 ]]; then
  echo "FAIL: the program ended with status $status" >&2
  exit 1
fi
sleep 0.3
kill -TERM "$rec_pid"
wait "$rec_pid" || true
rec_pid=""

"$python" "$tone_check" check "$work/rec.raw" "$work/rec.times" "$work/player.txt"
