# Sourced by the test scripts. until_true SECONDS COMMAND...: runs COMMAND
# until it succeeds, at most SECONDS by the clock (however slowly each try
# runs on a busy machine); status 1 when it never did.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}
