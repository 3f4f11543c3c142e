#!/bin/sh
# own_jack.sh COMMAND [ARG...]: runs COMMAND where its JACK server and clients
# meet no other process's.
#
# JACK keeps a client's socket in /dev/shm under the client's name and the
# user's id alone, whichever server the client belongs to, and lets all of a
# user's programs together run eight servers. Two tests side by side, each
# with a server of its own, still trip over each other's sockets when their
# clients have the same name (the program's "harmoven-synth", jack_lsp's
# "lsp"): a client open fails, or the server talks to the other test's
# client, and the ninth server does not start at all. In a mount and System V
# IPC namespace of its own (JACK's registry lock is a semaphore) with a fresh
# /dev/shm, a test's JACK is its own.
#
# Where the system grants no namespace (no root, no user namespaces), the
# command runs as it is, after taking a lock that every JACK test on the
# machine takes: they take turns.
#
# own_jack.sh --check: status 0 when a namespace can be had here.
set -eu

# Mounts a fresh /dev/shm inside the namespace, then runs the command there.
inside='mount -t tmpfs -o mode=1777 harmoven-shm /dev/shm && exec "$@"'

try() {  # try UNSHARE_OPTIONS...: does a namespace with these options work here?
  unshare "$@" --mount --ipc --propagation private -- sh -c "$inside" sh true >/dev/null 2>&1
}

way=none
if try; then
  way=root
elif try --user --map-root-user; then
  way=user
fi

if [ "${1:-}" = "--check" ]; then
  [ "$way" != none ]
  exit
fi
[ $# -ge 1 ] || { echo "usage: own_jack.sh COMMAND [ARG...]" >&2; exit 2; }

case "$way" in
  root) exec unshare --mount --ipc --propagation private -- sh -c "$inside" sh "$@" ;;
  user) exec unshare --user --map-root-user --mount --ipc --propagation private -- sh -c "$inside" sh "$@" ;;
  *)
    lock="${TMPDIR:-/tmp}/harmoven-jack-tests-$(id -u).lock"
    exec flock -w 1800 "$lock" "$@"
    ;;
esac
