# Sourced by the test scripts. reap PID SECONDS WHAT: waits for a child of
# the script, already told to stop, to end, at most SECONDS; one still
# running then is killed, and the script is told (status 1) with what it
# waited for. Otherwise the child's own status.
reap() {
  local pid="$1" seconds="$2" what="$3" i
  for ((i = 0; i < seconds * 20; i++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return; }
    sleep 0.05
  done
  echo "FAIL: gave up waiting $seconds s for $what to end; killed it" >&2
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}
