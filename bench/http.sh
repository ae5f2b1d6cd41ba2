#!/usr/bin/env bash
# Throughput and latency of the launcher against nginx on the same files, and
# the launcher's memory with many idle keep-alive connections.
#   bench/http.sh [BUILD_DIR]
# Environment: DURATION (seconds per wrk run, default 5), ROUNDS (runs per
# server and case, alternating, default 3; the median is reported).
# Runs inside a private network namespace of its own, so that both servers
# and wrk talk over a loopback nobody else uses. Needs nginx and wrk.
set -eu

build=$(cd "${1:-build}" && pwd)
duration=${DURATION:-5}
rounds=${ROUNDS:-3}

if [ "${ZORV_BENCH_INSIDE:-}" != 1 ]; then
  exec env ZORV_BENCH_INSIDE=1 unshare -n sh -c 'ip link set lo up && exec bash "$0" "$1"' \
    "$0" "$build"
fi

for tool in nginx wrk curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "bench: $tool is not installed" >&2; exit 1; }
done
nginx=$(command -v nginx || echo /usr/sbin/nginx)
exe=$build/zorv
[ -x "$exe" ] || { echo "bench: no launcher at $exe; build first" >&2; exit 1; }

tmp=$(mktemp -d /tmp/zorv-bench-XXXXXX)
chmod 755 "$tmp"  # nginx's workers run as an unprivileged user
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The launcher, with a browser stand-in that does nothing.
env -i PATH=/usr/bin:/bin HOME="$tmp" BROWSER=true "$exe" >/dev/null 2>"$tmp/zorv.err" </dev/null &
zorv_pid=$!
pids+=("$zorv_pid")
for _ in $(seq 200); do
  curl -sf -o /dev/null http://127.0.0.1:8080/favicon.ico && break
  sleep 0.05
done

# nginx serves the same page and the same icon bytes from a directory.
mkdir -p "$tmp/www" "$tmp/logs"
cp "$build/box/index.html" "$tmp/www/index.html"
curl -sf -o "$tmp/www/favicon.ico" http://127.0.0.1:8080/favicon.ico
chmod -R a+rX "$tmp/www"
cat >"$tmp/nginx.conf" <<EOF
worker_processes auto;
daemon off;
master_process on;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log warn;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  sendfile on;
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  server {
    listen 127.0.0.1:8081;
    root $tmp/www;
    index index.html;
  }
}
EOF
"$nginx" -p "$tmp" -c "$tmp/nginx.conf" &
pids+=("$!")
for _ in $(seq 200); do
  curl -sf -o /dev/null http://127.0.0.1:8081/favicon.ico && break
  sleep 0.05
done

page_len=$(stat -c %s "$build/box/index.html")
for url in http://127.0.0.1:8080/ http://127.0.0.1:8081/; do
  got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$url")
  [ "$got" = "200 $page_len" ] || { echo "bench: $url gave $got" >&2; exit 1; }
done

rss() { awk '/^VmRSS/ {print $2}' "/proc/$zorv_pid/status"; }
idle=$(rss)

# One wrk run: "requests-per-second p99-microseconds".
measure() {
  local url=$1 conns=$2 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$url" | awk '
    /^Requests\/sec:/ { rps = $2 }
    /^ +99%/ {
      v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
      p99 = v * (unit == "s" ? 1e6 : unit == "ms" ? 1e3 : 1)
    }
    END { printf "%.0f %.0f\n", rps, p99 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '\n%-14s %5s | %10s %10s %6s | %9s %9s %6s\n' \
  path conns "zorv rps" "nginx rps" ratio "zorv p99" "nginx p99" ratio
for path in / /favicon.ico; do
  for conns in 1 16; do
    : >"$tmp/z" ; : >"$tmp/n"
    for ((r = 0; r < rounds; r++)); do
      measure "http://127.0.0.1:8080$path" "$conns" >>"$tmp/z"
      measure "http://127.0.0.1:8081$path" "$conns" >>"$tmp/n"
    done
    zr=$(cut -d' ' -f1 "$tmp/z" | median); nr=$(cut -d' ' -f1 "$tmp/n" | median)
    zl=$(cut -d' ' -f2 "$tmp/z" | median); nl=$(cut -d' ' -f2 "$tmp/n" | median)
    awk -v p="$path" -v c="$conns" -v zr="$zr" -v nr="$nr" -v zl="$zl" -v nl="$nl" 'BEGIN {
      printf "%-14s %5d | %10d %10d %6.2f | %7dus %7dus %6.2f\n",
        p, c, zr, nr, zr / nr, zl, nl, (nl > 0 ? zl / nl : 0) }'
  done
done
echo "(ratios are zorv/nginx: above 1 is more requests per second, or a longer p99)"

# Memory: with 1,000 keep-alive connections that each made one request and
# stay open.
sleep 1
busy=$(rss)
ulimit -n 4096
fds=()
for ((i = 0; i < 1000; i++)); do
  exec {fd}<>/dev/tcp/127.0.0.1/8080
  printf 'GET /favicon.ico HTTP/1.1\r\nHost: bench\r\n\r\n' >&"$fd"
  fds+=("$fd")
done
sleep 2
loaded=$(rss)
threads=$(awk '/^Threads/ {print $2}' "/proc/$zorv_pid/status")
for fd in "${fds[@]}"; do exec {fd}>&-; done
sleep 2
after=$(rss)
echo
echo "zorv resident memory: idle ${idle} kB; after the wrk runs ${busy} kB;" \
  "with 1000 keep-alive connections ${loaded} kB (${threads} threads); after they closed ${after} kB"
