#!/usr/bin/env bash
# What hostile clients cost the launcher, as tests/soak/hostile.cc measures it:
#   bench/hostile.sh [BUILD_DIR] [MIXED_SECONDS]
# (the refused-sends case needs BUILD_DIR/tests/libzorv_refuse_sends.so)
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
#   asked for), then 20 fresh clients: how many got the page within 30 s and
#   within 5 s.
# - never-slow: at a limit of 1,024, one connection sending a small request
#   in halves 0.9 s apart, never slow nor idle, beside 952 that take what
#   has come of the page they asked for once every 50 s (and again with
#   those reading nothing, ended by the send time-out a minute in), then 20
#   fresh clients: how many got the page, within 5 s, median and longest
#   wait.
# - slow-header: at limits of 100 and 1,024 descriptors, 40 and 1,100
#   connections each sending a valid request a byte every 1.5 s (the next
#   begun with the last byte of one), reopened as they are closed, then 20
#   fresh clients: how many attackers the launcher closed, how many clients
#   got the page, how many within 5 s, their median and longest wait.
# - readers: send buffers capped at 512 KiB and a limit of 100; two readers
#   taking the page 16 KiB at a time, pausing 3 s and 5 s after each to its
#   end, beside 40 slow-header connections: the bytes each got, whether the
#   whole page, and in how long.
# - readers-drainers: the same readers to the page's end beside 40 drainers
#   (below), then 10 fresh clients: the readers' bytes, the drainers closed,
#   the fresh clients' waits.
# - silent-flood: at a limit of 1,024, 6,000 silent connections renewed as
#   they are closed, then 20 fresh clients: their waits, and how many
#   attackers the launcher closed a second.
# - big-headers: at a limit of 20,000, 4,000 requests with headers of about
#   1 MiB all in flight at once, answers unread: how many were refused with
#   431, the launcher's peak resident memory, and how many of 20 fresh
#   clients were served after.
# - redirects: at a limit of 20,000, 150 and 600 requests whose 1 MB targets
#   redirect (each '"' of them %22 in the answer), and 2,000 whose 12,000-byte
#   ones do, all at once, answers unread: the launcher's peak resident
#   memory, the answers' statuses, and whether fresh clients are served.
# - drainers: at a limit of 1,024, 1,000 drainers, each asking for the page
#   40 times in one write through a 2 KiB receive buffer and taking what has
#   come every 1.5 s, then 20 fresh clients: how many got the page, within
#   5 s, median and longest wait.
# - slow-readers: at a limit of 1,024, 1,100 readers each taking about 490
#   bytes of the page a second, then 17 fresh clients: how many got the page
#   within 5 s and within 30 s.
# - diskbox: the launcher without its archive, serving the build's box
#   directory at a limit of 1,024 descriptors to 1,100 keep-alive clients;
#   the answers by status (none may be 500).
# - mixed: 2,000 keep-alive clients beside 300 hostile connections for
#   MIXED_SECONDS (default 180); peak resident memory, and memory when the last
#   client has gone, 2 s and 6 s later.
# - refused-sends: the launcher with sends refused (EAGAIN while writable)
#   past 100,000 bytes of a connection, 4 clients reading the page: the
#   launcher's CPU seconds over 10 s, and when each connection was closed.
# Each runs in a private network namespace (needs root or user namespaces).
# Fresh clients are given 30 s each, so a mode where none is served takes
# about ten minutes, and the readers, pausing to the page's end, thirteen
# (beside slow requests, and again beside drainers).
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
for kind in never-idle churn stalled never-slow; do
  run "$kind" "$build/zorv"
done
run never-slow "$build/zorv" 0
run slow-header "$build/zorv" 100 40
run slow-header "$build/zorv" 1024 1100
run readers "$build/zorv" 0
run readers-drainers "$build/zorv" 0
run silent-flood "$build/zorv" 6000
run big-headers "$build/zorv" 4000 0
for count in 150 600; do
  run redirects "$build/zorv" "$count" 1000000 0
done
run redirects "$build/zorv" 2000 12000 0
run drainers "$build/zorv" 1024 1000
run slow-readers "$build/zorv"
run diskbox "$build/zorv-bare"
run mixed "$build/zorv" "$mixed_seconds" 2000 0
run refused-sends "$build/zorv" "$build/tests/libzorv_refuse_sends.so"
