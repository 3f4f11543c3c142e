# Sourced by the sound tests: a private PipeWire as a desktop runs it (a
# session bus, pipewire, wireplumber and pipewire-pulse, no systemd), a null
# sink as the default output, and a recording of its monitor through the
# PulseAudio door: another client in the graph, as a desktop always has.
# Everything lives in a fresh folder (runtime, config, state and home), so it
# clashes with no other server or test; every process it started is stopped
# on every way out, and no other.
#   source private_pipewire.sh; pipewire_start NAME PYTHON TONE_CHECK; ...play...; pipewire_check
# Through the JACK door, run the program as `pw-jack PROGRAM ...` (PipeWire's
# libjack on LD_LIBRARY_PATH): $pw_jack holds that prefix.

source "$(dirname "${BASH_SOURCE[0]}")/../support/reap.sh"

for tool in dbus-daemon pipewire wireplumber pipewire-pulse pw-cli pw-jack pactl parec timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: '$tool' is missing; scripts/deps.sh installs it (packages pipewire, wireplumber, pipewire-pulse," \
      "pipewire-jack, dbus, pulseaudio-utils)" >&2
    exit 1
  fi
done

pw_pids=()
pipewire_cleanup() {
  set +e
  if [[ -n "${rec_pid:-}" ]]; then
    kill -TERM "$rec_pid" 2>/dev/null
    reap "$rec_pid" 20 "the recording (tone_check.py record)"
  fi
  # The last started first: the clients before the server they talk to.
  local i
  for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pw_pids[i]}" 2>/dev/null
    reap "${pw_pids[i]}" 20 "a private PipeWire process (${pw_names[i]})"
  done
  rm -rf "$work"
}

# pw_spawn NAME COMMAND...: starts a server process, logged in $work/NAME.log.
pw_names=()
pw_spawn() {
  local name="$1"; shift
  "$@" >"$work/$name.log" 2>&1 &
  pw_pids+=($!)
  pw_names+=("$name")
}

# pw_wait WHAT COMMAND...: waits (at most 20 s) until COMMAND succeeds.
pw_wait() {
  local what="$1"; shift
  local i
  for ((i = 0; i < 200; i++)); do
    timeout 5 "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAIL: $what did not answer in 20 s" >&2
  local log
  for log in "$work"/*.log; do echo "== $log" >&2; tail -n 20 "$log" >&2; done
  exit 1
}

# pipewire_start NAME PYTHON TONE_CHECK: starts the servers, the null sink and
# the recording; sets $work (a fresh folder), $rec_pid and $pw_jack.
pipewire_start() {
  python="$2" tone_check="$3"
  work="$(mktemp -d "${TMPDIR:-/tmp}/harmoven-pw-$1.XXXXXX")"
  rec_pid=""
  trap pipewire_cleanup EXIT
  trap 'exit 1' INT TERM

  mkdir -p "$work/run" "$work/home" "$work/config" "$work/state" "$work/data"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run" HOME="$work/home"
  export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus"
  export PULSE_SERVER="unix:$work/run/pulse/native"
  echo "autospawn = no" >"$work/client.conf"
  export PULSE_CLIENTCONFIG="$work/client.conf"
  # Whatever the calling shell pointed at is not this server.
  unset PULSE_SINK PULSE_SOURCE PULSE_RUNTIME_PATH PULSE_STATE_PATH PIPEWIRE_REMOTE PIPEWIRE_LATENCY
  unset PIPEWIRE_QUANTUM JACK_DEFAULT_SERVER
  pw_jack="pw-jack"

  pw_spawn dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  pw_wait "the private session bus" dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
    --print-reply / org.freedesktop.DBus.GetId
  pw_spawn pipewire pipewire
  pw_wait "the private PipeWire" pw-cli info 0
  pw_spawn wireplumber wireplumber
  pw_spawn pipewire-pulse pipewire-pulse
  pw_wait "the private pipewire-pulse" pactl info
  # wireplumber's own sink appears once its policy runs; the null sink
  # runs at the stream's own format, so nothing is resampled.
  timeout 5 pactl load-module module-null-sink sink_name=harmoven_null rate=48000 channels=1 format=s16le \
    >/dev/null || { echo "FAIL: the null sink could not be made" >&2; exit 1; }
  pw_wait "the null sink" bash -c 'pactl list short sinks | grep -q harmoven_null'
  timeout 5 pactl set-default-sink harmoven_null
  pw_wait "the null sink as the default" bash -c 'pactl info | grep -q "Default Sink: harmoven_null"'
  # However the script ends (a runner's SIGKILL too), its servers end with it.
  ( while kill -0 $$ 2>/dev/null; do sleep 0.2; done; kill -TERM "${pw_pids[@]}" ) 2>/dev/null &

  "$python" "$tone_check" record "$work/rec.raw" "$work/rec.times" harmoven_null.monitor &
  rec_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do [[ -s "$work/rec.times" ]] && break; sleep 0.05; done
  if [[ ! -s "$work/rec.times" ]]; then
    echo "FAIL: parec records nothing from harmoven_null.monitor" >&2
    exit 1
  fi
}

# pipewire_recorded_past T: waits (at most 20 s) until the recording holds
# sound the recorder read at CLOCK_MONOTONIC time T or later.
pipewire_recorded_past() {
  local i
  for ((i = 0; i < 400; i++)); do
    "$python" -c 'import sys; t = open(sys.argv[1]).read().split(); sys.exit(0 if t and float(t[-2]) >= float(sys.argv[2]) else 1)' \
      "$work/rec.times" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "FAIL: the recording of the sink stopped before CLOCK_MONOTONIC $1" >&2
  exit 1
}

# pipewire_check STATUS WHAT: after the player wrote $work/player.txt and
# ended with STATUS, stops the recording and checks the tone against it.
pipewire_check() {
  cat "$work/player.txt"
  if [[ $1 -ne 0 ]]; then
    echo "FAIL: $2 ended with status $1" >&2
    exit 1
  fi
  # The sink's last samples reach the recorder a moment after the player
  # ends: wait until the recording covers 0.3 s past the player's end.
  pipewire_recorded_past "$("$python" -c 'import time; print(time.monotonic() + 0.3)')"
  kill -TERM "$rec_pid"
  reap "$rec_pid" 20 "the recording (tone_check.py record)" || true
  rec_pid=""
  "$python" "$tone_check" check "$work/rec.raw" "$work/rec.times" "$work/player.txt"
}

# The same for every private server (private_pulse.sh has its own).
server_start() { pipewire_start "$@"; }
server_check() { pipewire_check "$@"; }
