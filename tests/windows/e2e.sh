#!/usr/bin/env bash
# zorv.exe under wine, checked from the Linux side: the console help's bytes,
# the page, the site icon, a 404, the browser launch through cmd.exe's
# "start", keep-alive on a connection, a second instance that cannot listen,
# and Ctrl-C. Runs inside a private network namespace so that port 8080 is
# ours alone:
#   unshare -n sh -c 'ip link set lo up && exec bash e2e.sh'
# with these variables set:
#   ZORV_EXE    the Windows launcher with its page appended
#   PAGE        the page as built (box/index.html)
#   GOLDEN      the console help as a user sees it
#   WINEPREFIX  a prefix made by wineboot (wine-prefix.sh)
set -u

: "${ZORV_EXE:?}" "${PAGE:?}" "${GOLDEN:?}" "${WINEPREFIX:?}"
export WINEPREFIX WINEDEBUG=-all
T=$(mktemp -d /tmp/zorv-wine-e2e-XXXXXX)
pids=()
failures=0

cleanup() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  # The wineserver lives in this namespace; it must not serve a later run.
  wineserver -k 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

die() {
  echo "FAIL: $*" >&2
  exit 1
}

# Sockets are made by the wineserver, so it has to run in this namespace: end
# one that an earlier step (wineboot, a run of the unit tests) left behind.
wineserver -k 2>/dev/null

# The user's browser, as wine's winebrowser starts it for "start URL": this
# one notes the address it was given.
cat >"$T/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$T/opened"
EOF
chmod +x "$T/browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$T/browser" /f >/dev/null 2>&1 ||
  die "cannot set wine's browser"

start() {
  local name=$1
  wine "$ZORV_EXE" >"$T/$name.out" 2>"$T/$name.err" </dev/null &
  pid=$!
  pids+=("$pid")
}

# Bounded waits for things that happen in the background; none of them is
# timed, they only keep a broken run from hanging.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 1200; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || die "launcher ended while waiting for $what: $(cat "$T"/*.err)"
    sleep 0.05
  done
  die "gave up waiting for $what"
}

serving() { (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; }
opened() { [ -s "$T/opened" ]; }

# header NAME FILE: the value of a response header, without its CR.
header() {
  grep -i "^$1:" "$2" | head -1 | sed -e 's/^[^:]*: *//' -e 's/\r$//'
}

get() {
  local name=$1 path=$2
  curl -sS -o "$T/$name.body" -D "$T/$name.head" -w '%{http_code}' \
    "http://127.0.0.1:8080$path" >"$T/$name.status" || fail "GET $path failed"
}

expect() {
  local what=$1 want=$2 got=$3
  [ "$got" = "$want" ] || fail "$what: want [$want], got [$got]"
}

start first
wait_for "the listener" serving

# The console help, byte for byte: no carriage returns added on the way.
cmp -s "$T/first.out" "$GOLDEN" || fail "console help differs: $(od -c "$T/first.out" | head -5)"

get page /
expect "GET / status" 200 "$(cat "$T/page.status")"
expect "GET / Content-Type" "text/html; charset=utf-8" "$(header Content-Type "$T/page.head")"
expect "GET / Content-Length" "$(stat -c %s "$PAGE")" "$(header Content-Length "$T/page.head")"
expect "GET / Accept-Ranges" bytes "$(header Accept-Ranges "$T/page.head")"
[[ "$(header Last-Modified "$T/page.head")" =~ ^[A-Z][a-z]{2},\ [0-9]{2}\ [A-Z][a-z]{2}\ [0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ GMT$ ]] ||
  fail "GET / Last-Modified: $(header Last-Modified "$T/page.head")"
[ -n "$(header Date "$T/page.head")" ] || fail "GET / has no Date"
cmp -s "$T/page.body" "$PAGE" || fail "GET / body differs from the page"

get icon /favicon.ico
expect "GET /favicon.ico status" 200 "$(cat "$T/icon.status")"
expect "GET /favicon.ico Content-Type" image/x-icon "$(header Content-Type "$T/icon.head")"
expect "GET /favicon.ico Cache-Control" "public, max-age=7776000" "$(header Cache-Control "$T/icon.head")"
expect "GET /favicon.ico Content-Length" "$(stat -c %s "$T/icon.body")" "$(header Content-Length "$T/icon.head")"
[ -s "$T/icon.body" ] || fail "GET /favicon.ico: empty body"

get missing /nothing
expect "GET /nothing status" 404 "$(cat "$T/missing.status")"
expect "GET /nothing body" "$(printf '404 page not found\n_')" "$(cat "$T/missing.body"; echo _)"
expect "GET /nothing nosniff" nosniff "$(header X-Content-Type-Options "$T/missing.head")"

# cmd.exe /c start handed the address on to the user's browser.
wait_for "the browser launch" opened
expect "address opened" "http://127.0.0.1:8080/" "$(cat "$T/opened")"

# Keep-alive on an accepted connection: once a request has been answered on
# it, the kernel's keep-alive timer runs, and starts from 180 s rather than
# the system's default of two hours.
exec 3<>/dev/tcp/127.0.0.1/8080
printf 'GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n' >&3
IFS= read -r status_line <&3
expect "request on the kept connection" "HTTP/1.1 404 Not Found" "${status_line%$'\r'}"
timer=$(ss -tnoH state established '( sport = :8080 )' | grep -o 'timer:(keepalive,[^,]*' | head -1)
if [[ "$timer" =~ keepalive,(([0-9]+)min)?([0-9]+)sec ]]; then
  left=$(( ${BASH_REMATCH[2]:-0} * 60 + BASH_REMATCH[3] ))
  ((left > 0 && left <= 180)) || fail "keep-alive timer at $timer"
else
  fail "no keep-alive timer on the connection: $(ss -tnoH state established '( sport = :8080 )')"
fi
exec 3>&-

# A second launcher prints the help, then cannot listen while the first does.
first_pid=$pid
start second
wait "$pid"
expect "second launcher's exit status" 1 $?
cmp -s "$T/second.out" "$GOLDEN" || fail "second launcher's help differs"
err=$(cat "$T/second.err")
[[ "$err" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ error\ serving\ files:\ listen\ tcp\ :8080:\ bind:\ .+$ ]] ||
  fail "second launcher's fatal line: [$err]"
expect "second launcher's error lines" 1 "$(wc -l <"$T/second.err")"
serving || fail "the first launcher stopped serving"

# Ctrl-C (wine turns SIGINT into the console's Ctrl-C event): status 2,
# nothing printed.
pid=$first_pid
kill -INT "$pid"
wait "$pid"
expect "exit status after Ctrl-C" 2 $?
cmp -s "$T/first.out" "$GOLDEN" || fail "standard output holds more than the console help"
[ ! -s "$T/first.err" ] || fail "standard error: $(cat "$T/first.err")"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ok"
