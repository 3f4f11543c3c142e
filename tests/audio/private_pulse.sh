# Sourced by the sound tests: a private PulseAudio server with a null sink,
# and a recording of its monitor. The server gets its own runtime, state and
# home folders, so it clashes with no other server or test; it is killed on
# every way out.
#   source private_pulse.sh; pulse_start NAME PYTHON TONE_CHECK; ...play...; pulse_check

source "$(dirname "${BASH_SOURCE[0]}")/../support/reap.sh"

for tool in pulseaudio pactl parec timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: '$tool' is missing; scripts/deps.sh installs it (packages pulseaudio, pulseaudio-utils)" >&2
    exit 1
  fi
done

pulse_cleanup() {
  set +e
  if [[ -n "${rec_pid:-}" ]]; then
    kill -TERM "$rec_pid" 2>/dev/null
    reap "$rec_pid" 20 "the recording (tone_check.py record)"
  fi
  timeout 5 pulseaudio --kill 2>/dev/null
  if [[ -f "$PULSE_RUNTIME_PATH/pid" ]]; then
    local pid
    pid="$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null)"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}

# pulse_start NAME PYTHON TONE_CHECK: starts the server and the recording;
# sets $work (a fresh folder) and $rec_pid.
pulse_start() {
  python="$2" tone_check="$3"
  work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-$1.XXXXXX")"
  rec_pid=""
  trap pulse_cleanup EXIT
  trap 'exit 1' INT TERM

  mkdir -p "$work/run/pulse" "$work/state" "$work/home"
  chmod 700 "$work/run" "$work/run/pulse"
  export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/run/pulse" PULSE_STATE_PATH="$work/state"
  export HOME="$work/home" PULSE_SERVER="unix:$work/run/pulse/native"
  echo "autospawn = no" >"$work/client.conf"
  export PULSE_CLIENTCONFIG="$work/client.conf"
  unset PULSE_SINK PULSE_SOURCE

  # The null sink runs at the stream's own format, so nothing is resampled.
  timeout 20 pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
    --log-target="file:$work/pulse.log" \
    --load="module-null-sink sink_name=harmoven_null rate=48000 channels=1 format=s16le" \
    --load=module-native-protocol-unix 2>>"$work/pulse.log" || true
  local up=0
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
}

# pulse_check STATUS WHAT: after the player wrote $work/player.txt and ended
# with STATUS, stops the recording and checks the tone against it.
pulse_check() {
  cat "$work/player.txt"
  if [[ $1 -ne 0 ]]; then
    echo "FAIL: $2 ended with status $1" >&2
    exit 1
  fi
  sleep 0.3
  kill -TERM "$rec_pid"
  reap "$rec_pid" 20 "the recording (tone_check.py record)" || true
  rec_pid=""
  "$python" "$tone_check" check "$work/rec.raw" "$work/rec.times" "$work/player.txt"
}

# The same for every private server (private_pipewire.sh has its own).
server_start() { pulse_start "$@"; }
server_check() { pulse_check "$@"; }
