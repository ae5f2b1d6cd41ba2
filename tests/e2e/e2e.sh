#!/usr/bin/env bash
# End-to-end cases of the real launcher. Run one case per call, inside a
# private network namespace so that port 8080 is ours alone:
#   unshare -n -p -f --mount-proc sh -c 'ip link set lo up && exec bash e2e.sh CASE'
# with these variables set:
#   ZORV        the launcher with its page appended
#   ZORV_BARE   the launcher without an archive, whose source directory holds box/
#   ZORV_NOBOX  a launcher without an archive whose source directory has no box/
#   PAGE        the page as built (box/index.html)
#   GOLDEN      the console help as a user sees it
set -u

here=$(cd "$(dirname "$0")" && pwd)
case_name=${1:?usage: e2e.sh CASE}
T=$(mktemp -d /tmp/zorv-e2e-XXXXXX)
pids=()
failures=0

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

die() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}

stamp_re='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# The stand-in for the user's browser. xdg-open runs $BROWSER with the
# address; this one notes each call, its arguments and its standard input,
# prints $OPENER_SAYS on standard output when set, and exits $OPENER_EXIT.
cat >"$T/opener" <<EOF
#!/bin/sh
in=\$(readlink /proc/\$\$/fd/0)
printf '%s|%s|%s\n' "\$#" "\$*" "\$in" >>"$T/opened"
[ -n "\${OPENER_SAYS:-}" ] && echo "\$OPENER_SAYS"
exit \${OPENER_EXIT:-0}
EOF
chmod +x "$T/opener"

# start EXE NAME [VAR=VALUE...]: runs a launcher in the background with a
# clean environment, its output in $T/NAME.out and $T/NAME.err; sets $pid.
start() {
  local exe=$1 name=$2
  shift 2
  # Standard input is a file of its own, so that the null device the opener
  # must get is not simply inherited.
  : >"$T/$name.in"
  env -i PATH=/usr/bin:/bin HOME="$T" BROWSER="$T/opener" "$@" \
    "$exe" >"$T/$name.out" 2>"$T/$name.err" <"$T/$name.in" &
  pid=$!
  pids+=("$pid")
}

# Waits until port 8080 takes connections, or the launcher has died.
wait_serving() {
  local i
  for ((i = 0; i < 1200; i++)); do
    if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || die "launcher ended before serving: $(cat "$T"/*.err)"
    sleep 0.05
  done
  die "launcher never took connections on port 8080"
}

# Waits until the browser launch has run its course: the opener was called
# and the launcher has no child process left.
wait_launch_done() {
  local i
  for ((i = 0; i < 1200; i++)); do
    if [ -s "$T/opened" ] && [ -z "$(cat /proc/"$pid"/task/*/children 2>/dev/null)" ]; then
      return 0
    fi
    sleep 0.05
  done
  die "the browser launch never finished"
}

# request METHOD TARGET [HEADER...]: one request on a fresh connection, the
# answer split into $T/status (status line), $T/head (header lines, no CR)
# and $T/body (bytes as sent).
request() {
  local method=$1 target=$2 h
  shift 2
  exec 3<>/dev/tcp/127.0.0.1/8080 || die "cannot connect for $method $target"
  {
    printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n' "$method" "$target"
    for h in "$@"; do printf '%s\r\n' "$h"; done
    [ "$method" = POST ] && printf 'Content-Length: 0\r\n'
    printf '\r\n'
  } >&3
  timeout 60 cat <&3 >"$T/raw"
  exec 3>&-
  sed '/^\r$/q' "$T/raw" | tr -d '\r' >"$T/all-head"
  head -n 1 "$T/all-head" >"$T/status"
  sed -e '1d' -e '/^$/d' "$T/all-head" >"$T/head"
  tail -c +$(($(sed '/^\r$/q' "$T/raw" | wc -c) + 1)) "$T/raw" >"$T/body"
  what="$method $target${*:+ [$*]}"
}

header() { grep -i "^$1:" "$T/head" | head -n 1 | sed 's/^[^:]*: *//'; }

expect_status() {
  local got
  got=$(cut -d' ' -f2 <"$T/status")
  [ "$got" = "$1" ] || fail "$what: status $got, want $1 ($(cat "$T/status"))"
}

# expect_header NAME VALUE, or NAME - for "absent", or NAME '*' for "present".
expect_header() {
  local name=$1 want=$2
  if [ "$want" = - ]; then
    grep -qi "^$name:" "$T/head" && fail "$what: unexpected $name: $(header "$name")"
  elif [ "$want" = '*' ]; then
    grep -qi "^$name:" "$T/head" || fail "$what: no $name header"
  else
    [ "$(header "$name")" = "$want" ] || fail "$what: $name is '$(header "$name")', want '$want'"
  fi
  return 0
}

expect_body_file() { cmp -s "$T/body" "$1" || fail "$what: body differs from $1 ($(wc -c <"$T/body") bytes)"; }
expect_body() { [ "$(cat "$T/body"; echo .)" = "$1." ] || fail "$what: body '$(head -c 200 "$T/body")', want '$1'"; }

expect_help_only() {
  cmp -s "$1" "$GOLDEN" || fail "standard output is not exactly the console help: $(diff "$GOLDEN" "$1" | head -5)"
}

date_re='^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT$'

# The page as the root answers it, to GET and POST alike.
expect_page() {
  expect_status 200
  expect_header Content-Type 'text/html; charset=utf-8'
  expect_header Content-Length "$(wc -c <"$PAGE")"
  expect_header Accept-Ranges bytes
  header Last-Modified | grep -Eq "$date_re" || fail "$what: Last-Modified '$(header Last-Modified)'"
  header Date | grep -Eq "$date_re" || fail "$what: Date '$(header Date)'"
  expect_header Server -
  expect_header ETag -
  expect_header Content-Encoding -
}

case_help() {
  start "$ZORV" a
  wait_serving
  # Listening comes only after the help is out in full.
  expect_help_only "$T/a.out"
  [ -s "$T/a.err" ] && fail "standard error not empty: $(cat "$T/a.err")"
}

case_http() {
  [ -f "$PAGE" ] || die "no page at $PAGE"
  start "$ZORV" a
  wait_serving

  request GET /
  expect_page
  expect_body_file "$PAGE"
  local last_modified
  last_modified=$(header Last-Modified)

  request POST /
  expect_page
  expect_body_file "$PAGE"

  request HEAD /
  expect_page
  expect_body ''

  request GET /nothing
  expect_status 404
  expect_header Content-Type 'text/plain; charset=utf-8'
  expect_header X-Content-Type-Options nosniff
  expect_header Content-Length 19
  expect_header Server -
  expect_body $'404 page not found\n'

  local target location
  while read -r target location; do
    request GET "$target"
    expect_status 301
    expect_header Location "$location"
    expect_header Content-Type -
    expect_header Content-Length 0
    expect_body ''
  done <<'EOF'
/index.html ./
/index.html?x=1 ./?x=1
/index.html/ ../index.html
/sub/index.html ./
EOF

  request GET / "If-Modified-Since: $last_modified"
  expect_status 304
  expect_header Last-Modified "$last_modified"
  expect_header Content-Type -
  expect_header Content-Length -
  expect_body ''

  request GET / 'If-Match: "abc"'
  expect_status 412
  expect_header Content-Type -
  expect_body ''

  # Both routes are in place.
  request GET /favicon.ico
  expect_status 200
  expect_header Content-Type image/x-icon
  expect_header Content-Length 119
  request GET //favicon.ico
  expect_status 301
  expect_header Location /favicon.ico

  # The help was printed once, and nothing else went to either stream.
  expect_help_only "$T/a.out"
  [ -s "$T/a.err" ] && fail "standard error not empty: $(cat "$T/a.err")"
}

# Without an archive the launcher serves the box directory that its build
# recorded.
case_directory() {
  [ -f "$PAGE" ] || die "no page at $PAGE"
  start "$ZORV_BARE" a
  wait_serving
  request GET /
  expect_status 200
  expect_header Content-Type 'text/html; charset=utf-8'
  expect_header Content-Length "$(wc -c <"$PAGE")"
  expect_body_file "$PAGE"
}

case_no_box() {
  # Run from a directory that holds a box: the working directory is never
  # searched.
  mkdir -p "$T/cwd/box" && cp "$GOLDEN" "$T/cwd/box/index.html"
  (cd "$T/cwd" && env -i PATH=/usr/bin:/bin HOME="$T" BROWSER="$T/opener" \
    "$ZORV_NOBOX" >"$T/a.out" 2>"$T/a.err" </dev/null)
  local status=$?
  [ "$status" = 1 ] || fail "exit status $status, want 1"
  [ -s "$T/a.out" ] && fail "standard output not empty: $(head -c 200 "$T/a.out")"
  [ "$(wc -l <"$T/a.err")" = 1 ] || fail "standard error holds $(wc -l <"$T/a.err") lines, want 1: $(cat "$T/a.err")"
  grep -Eq "${stamp_re}error opening file box: could not locate box \"box\"\$" "$T/a.err" ||
    fail "fatal line is '$(cat "$T/a.err")'"
  [ "$(tail -c 1 "$T/a.err" | od -An -c | tr -d ' ')" = '\n' ] || fail "fatal line does not end in a line feed"
  [ -e "$T/opened" ] && fail "a browser was opened"
}

# signal NAME: the console interrupt ends the launcher with 2, silently.
signal_case() {
  start "$ZORV" a
  wait_serving
  wait_launch_done
  kill -s "$1" "$pid"
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && die "launcher still running after SIG$1"
  wait "$pid"
  local status=$?
  [ "$status" = 2 ] || fail "exit status $status after SIG$1, want 2"
  expect_help_only "$T/a.out"
  [ -s "$T/a.err" ] && fail "standard error not empty: $(cat "$T/a.err")"
}
case_sigint() { signal_case INT; }
case_sigquit() { signal_case QUIT; }

case_port_taken() {
  start "$ZORV" first
  wait_serving
  env -i PATH=/usr/bin:/bin HOME="$T" BROWSER="$T/opener" \
    "$ZORV" >"$T/second.out" 2>"$T/second.err" </dev/null
  local status=$?
  [ "$status" = 1 ] || fail "second launcher ended with $status, want 1"
  expect_help_only "$T/second.out"
  [ "$(wc -l <"$T/second.err")" = 1 ] || fail "second launcher's standard error: $(cat "$T/second.err")"
  grep -Eq "${stamp_re}error serving files: listen tcp :8080: bind: address already in use\$" "$T/second.err" ||
    fail "fatal line is '$(cat "$T/second.err")'"
  # The first one serves on.
  request GET /nothing
  expect_status 404
}

case_launch() {
  [ -x /usr/bin/xdg-open ] || { echo "no /usr/bin/xdg-open; nothing to launch"; exit 77; }
  start "$ZORV" a OPENER_SAYS="opener was here"
  wait_launch_done
  # Once, with the address as its one argument and nothing to read.
  [ "$(cat "$T/opened")" = "1|http://127.0.0.1:8080/|/dev/null" ] ||
    fail "browser opened as: $(cat "$T/opened")"
  # What the opener prints reaches the launcher's own standard output.
  grep -vx 'opener was here' "$T/a.out" >"$T/a.help"
  [ "$(grep -cx 'opener was here' "$T/a.out")" = 1 ] || fail "opener's output not passed on: $(cat "$T/a.out")"
  wait_serving
  expect_help_only "$T/a.help"
}

case_launch_fails() {
  [ -x /usr/bin/xdg-open ] || { echo "no /usr/bin/xdg-open; nothing to launch"; exit 77; }
  start "$ZORV" a OPENER_EXIT=1
  wait_launch_done
  wait_serving
  kill -0 "$pid" 2>/dev/null || fail "launcher ended after the failed launch"
  request GET /
  expect_status 200
  # The opener may complain; the launcher itself says nothing.
  grep -Eq "$stamp_re" "$T/a.err" && fail "launcher wrote a diagnostic line: $(cat "$T/a.err")"
  expect_help_only "$T/a.out"
}

# An appended archive whose 65,533 entries all point at the page's bytes, as
# someone who can rewrite the executable could make it: the launcher reads
# the page once, reports every other entry, serves, and holds little memory.
# For crafted archives: fmt, le and the record writers.
source "$(dirname "${BASH_SOURCE[0]}")/zip_records.sh"

# Waits as wait_serving does, but gives up as soon as the launcher's peak
# memory passes LIMIT_KB rather than let it take the machine's; sets $hwm.
wait_serving_within() {
  local limit_kb=$1 i
  for ((i = 0; i < 1200; i++)); do
    hwm=$(awk '/^VmHWM:/ {print $2}' /proc/"$pid"/status 2>/dev/null)
    [ "${hwm:-0}" -le "$limit_kb" ] ||
      die "peak memory $hwm kB while starting, want at most $limit_kb kB"
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || die "launcher ended before serving: $(tail -n 3 "$T/a.err")"
    sleep 0.05
  done
  die "launcher never took connections on port 8080"
}

# Starts EXE, which must serve the page without its peak memory ever passing
# LIMIT_KB; sets $hwm to that peak.
serves_page_within() {
  local exe=$1 limit_kb=$2
  start "$exe" a
  wait_serving_within "$limit_kb"
  request GET /
  expect_status 200
  expect_body_file "$PAGE"
  hwm=$(awk '/^VmHWM:/ {print $2}' /proc/"$pid"/status)
  [ "$hwm" -le "$limit_kb" ] || fail "peak memory $hwm kB, want at most $limit_kb kB"
}

case_overlapping_entries() {
  [ -f "$PAGE" ] || die "no page at $PAGE"
  local exe=$T/overlapping copies=65531 limit_kb=262144
  local image page name=box\\index.html
  image=$(stat -c %s "$ZORV_BARE")
  page=$(stat -c %s "$PAGE")
  # central NAME-LENGTH COMMENT-LENGTH SIZE MADE-BY ATTRIBUTES: the fixed part
  # of a central header whose local header is the page's.
  central() {
    le 0x02014b50 4; le "$4" 2; le 20 2; le 0 2; le 0 2; le 0 4; le 0 4
    le "$3" 4; le "$3" 4; le "$1" 2; le 0 2; le "$2" 2; le 0 2; le 0 2; le "$5" 4; le "$image" 4
  }
  {
    cat "$ZORV_BARE"
    local_header "$name" 0 "$page" "$page"
    cat "$PAGE"
    fmt=; central 3 3 0 0x0014 0
    printf "${fmt}boxdir"
    fmt=; central ${#name} 0 "$page" 0x0314 0x81b60000
    printf "$fmt%s" "$name"
    fmt=; central 10 0 "$page" 0x0314 0x81b60000
    local i
    for ((i = 0; i < copies; i++)); do printf "${fmt}box\\\\p%05d" "$i"; done
  } >"$exe"
  end_record "$exe" $((copies + 2)) $((image + 30 + ${#name} + page))

  local hwm
  serves_page_within "$exe" "$limit_kb"
  local line="${stamp_re}error opening appended file box\\\\p[0-9]{5}: zip: entry overlaps "
  local reported lines
  reported=$(grep -Ec "$line" "$T/a.err")
  lines=$(wc -l <"$T/a.err")
  [ "$reported" = "$copies" ] || fail "$reported entries reported, want $copies"
  [ "$lines" = "$copies" ] || fail "standard error holds $lines lines, want $copies"
  echo "peak memory $hwm kB"
}

# Entries that each declare 1000 MiB deflated, with data that are damage from
# their first byte on, cost the launcher nothing like what they declare: it
# serves the page from the same archive, each entry reported once.
case_declared_sizes() {
  [ -f "$PAGE" ] || die "no page at $PAGE"
  local exe=$T/declared bombs=40 data=1100000 declared=$((1000 << 20)) limit_kb=262144
  local image page name=box\\index.html i
  image=$(stat -c %s "$ZORV_BARE")
  page=$(stat -c %s "$PAGE")
  bomb() { printf 'box\\b%02d' "$1"; }
  local first_bomb=$((image + 30 + ${#name} + page)) bomb_len=$((30 + 7 + data))
  {
    cat "$ZORV_BARE"
    local_header "$name" 0 "$page" "$page"
    cat "$PAGE"
    for ((i = 0; i < bombs; i++)); do
      local_header "$(bomb $i)" 8 "$data" "$declared"
      # Block type 3 does not exist.
      printf '\x07'
      head -c $((data - 1)) /dev/zero
    done
  } >"$exe"
  local directory
  directory=$(stat -c %s "$exe")
  {
    central_header box 0 0 0 "$image" dir
    central_header "$name" 0 "$page" "$page" "$image"
    for ((i = 0; i < bombs; i++)); do
      central_header "$(bomb $i)" 8 "$data" "$declared" $((first_bomb + i * bomb_len))
    done
  } >>"$exe"
  end_record "$exe" $((bombs + 2)) "$directory"

  local hwm
  serves_page_within "$exe" "$limit_kb"
  local want=
  for ((i = 0; i < bombs; i++)); do
    want+="error reading data for appended file $(bomb $i): flate: corrupt input"$'\n'
  done
  [ "$(sed -E "s#${stamp_re}##" "$T/a.err"; echo .)" = "$want." ] ||
    fail "standard error: $(head -c 300 "$T/a.err"), want one line per entry"
  echo "peak memory $hwm kB"
}

type "case_$case_name" >/dev/null 2>&1 || die "no such case"
"case_$case_name"
[ "$failures" = 0 ] || exit 1
echo "ok [$case_name]"
