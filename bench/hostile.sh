#!/usr/bin/env bash
# What hostile clients cost the launcher, as tests/soak/hostile.cc measures it:
#   bench/hostile.sh [BUILD_DIR] [MIXED_SECONDS]
# - chunked: 4 connections each sending a chunked body whose first chunk-size
#   line never ends (256 MiB of extension); the launcher's peak resident
#   memory (VmHWM) and its memory afterwards.
# - idle: with soft and hard open-file limits of 1,024, 1,100 connections
#   that each completed GET / and wait; the launcher's descriptors, threads
#   and resident memory then, and how long a new client waits for the page.
# - fields: 50 requests of 1 MiB of tiny header fields and 50 of 256 fields of
#   4 KiB, answers unread; resident memory meanwhile, and how soon it is given
#   back once they are closed.
# - never-idle, churn, stalled: at a limit of 1,024 descriptors, 1,100
#   attacking connections (each sending the first byte of a next request; or
#   silent and reopened as they are closed; or reading none of the page they
#   asked for), then 20 fresh clients: how many got the page within 5 s.
# - diskbox: the launcher without its archive, serving the build's box
#   directory at a limit of 1,024 descriptors to 1,100 keep-alive clients;
#   the answers by status (none may be 500).
# - mixed: 2,000 keep-alive clients beside 300 hostile connections for
#   MIXED_SECONDS (default 180); peak resident memory, and memory when the last
#   client has gone, 2 s and 6 s later.
# Each runs in a private network namespace (needs root or user namespaces).
set -eu

build=$(cd "${1:-build}" && pwd)
mixed_seconds=${2:-180}
tool=$build/tests/zorv_hostile
[ -x "$tool" ] || { echo "no $tool; build first" >&2; exit 1; }
run() {
  echo "== $1"
  unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$tool" "$@" | grep -v '^passed$'
}
run chunked "$build/zorv" 0
run idle "$build/zorv"
run fields "$build/zorv" 0
for kind in never-idle churn stalled; do
  run "$kind" "$build/zorv"
done
run diskbox "$build/zorv-bare"
run mixed "$build/zorv" "$mixed_seconds" 2000 0
