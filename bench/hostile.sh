#!/usr/bin/env bash
# What hostile clients cost the launcher, as tests/soak/hostile.cc measures it:
#   bench/hostile.sh [BUILD_DIR]
# - chunked: 4 connections each sending a chunked body whose first chunk-size
#   line never ends (256 MiB of extension); the launcher's peak resident
#   memory (VmHWM) and its memory afterwards.
# - idle: with soft and hard open-file limits of 1,024, 1,100 connections
#   that each completed GET / and wait; the launcher's descriptors, threads
#   and resident memory then, and how long a new client waits for the page.
# Each runs in a private network namespace (needs root or user namespaces).
set -eu

build=$(cd "${1:-build}" && pwd)
tool=$build/tests/zorv_hostile
[ -x "$tool" ] || { echo "no $tool; build first" >&2; exit 1; }
for kind in chunked idle; do
  echo "== $kind"
  unshare -n sh -c 'ip link set lo up && exec "$0" "$1" "$2" 0' "$tool" "$kind" "$build/zorv" |
    grep -v '^passed$'
done
