#!/usr/bin/env bash
# How fast the launcher comes up and how much memory it holds once serving.
#   bench/startup.sh [BUILD_DIR] [RUNS]
# Runs inside private network and process namespaces of its own (needs root
# or user namespaces), so port 8080 is free whatever else runs on the machine.
# Prints the launcher's size before the archive, the time from exec to the
# first complete 200 answer for GET / (median and range over RUNS starts) and
# the resident memory (VmRSS) once that answer is in.
set -eu

build=$(cd "${1:-build}" && pwd)
runs=${2:-15}

if [ "${ZORV_BENCH_INSIDE:-}" != 1 ]; then
  exec env ZORV_BENCH_INSIDE=1 unshare -n -p -f --mount-proc sh -c 'ip link set lo up && exec bash "$0" "$1" "$2"' \
    "$0" "$build" "$runs"
fi

exe=$build/zorv
page=$build/box/index.html
[ -x "$exe" ] || { echo "no launcher at $exe; build first" >&2; exit 1; }
tmp=$(mktemp -d /tmp/zorv-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
want=$(($(wc -c <"$page")))

bare=$build/zorv-bare
strip -o "$tmp/stripped" "$bare"
echo "launcher without archive: $(stat -c %s "$bare") bytes, stripped $(stat -c %s "$tmp/stripped") bytes"
echo "launcher with archive:    $(stat -c %s "$exe") bytes (page $want bytes)"

# Timing is done by a small client of ours: a shell and its helpers would
# add more process starts than the launcher itself needs.
c++ -std=c++20 -O2 -o "$tmp/first_answer" "$(dirname "$0")/first_answer.cc"
"$tmp/first_answer" "$exe" "$want" "$runs" >"$tmp/results"
times=($(cut -d' ' -f1 "$tmp/results"))
rss=($(cut -d' ' -f2 "$tmp/results"))

# What starting any process costs on this machine, for scale.
base=()
for ((i = 0; i < runs; i++)); do
  t0=$EPOCHREALTIME
  /bin/true
  t1=$EPOCHREALTIME
  base+=($((${t1/./} - ${t0/./})))
done
base_sorted=($(printf '%s\n' "${base[@]}" | sort -n))

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
rss_sorted=($(printf '%s\n' "${rss[@]}" | sort -n))
awk -v m="$median" -v lo="${sorted[0]}" -v hi="${sorted[-1]}" -v n="$runs" 'BEGIN {
  printf "exec to first 200 for GET /: median %.1f ms (min %.1f, max %.1f) over %d starts\n",
    m / 1000, lo / 1000, hi / 1000, n }'
awk -v b="${base_sorted[$((runs / 2))]}" 'BEGIN {
  printf "for scale, exec to exit of /bin/true: median %.1f ms\n", b / 1000 }'
echo "VmRSS after the first GET /: median ${rss_sorted[$((runs / 2))]} kB"
