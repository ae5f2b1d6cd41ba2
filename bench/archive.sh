#!/usr/bin/env bash
# What an appended archive's claims cost the launcher's start.
#   bench/archive.sh [BUILD_DIR] [RUNS]
# Runs inside private network and process namespaces of its own (needs root
# or user namespaces), so port 8080 is free whatever else runs on the machine.
# Appends crafted archives to the bare launcher, each beside the page:
#   - 40 entries that each declare 1000 MiB deflated, with data that are
#     damage from their first byte on (44 MB of entries);
#   - six 1000 MiB deflate bombs of zeros, each cut short of its end;
#   - 4,000 entries with names and comments of 64 KiB each (500 MB of
#     central directory);
# and prints, for each, the time from exec to the first complete 200 answer
# for GET / (median over RUNS starts) and the launcher's peak memory (VmHWM)
# at that moment (the largest over the starts).
set -eu

build=$(cd "${1:-build}" && pwd)
runs=${2:-3}

if [ "${ZORV_BENCH_INSIDE:-}" != 1 ]; then
  exec env ZORV_BENCH_INSIDE=1 unshare -n -p -f --mount-proc sh -c 'ip link set lo up && exec bash "$0" "$1" "$2"' \
    "$0" "$build" "$runs"
fi

bare=$build/zorv-bare
page=$build/box/index.html
[ -x "$bare" ] && [ -f "$page" ] || { echo "no launcher or page in $build; build first" >&2; exit 1; }
tmp=$(mktemp -d /tmp/zorv-bench-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
image=$(stat -c %s "$bare")
page_len=$(stat -c %s "$page")
page_name='box\index.html'

# fmt, le and the ZIP record writers, shared with the end-to-end tests.
source "$(dirname "$0")/../tests/e2e/zip_records.sh"
# with_page OUT: the bare launcher, then the page's local header and data.
with_page() {
  { cat "$bare"; local_header "$page_name" 0 "$page_len" "$page_len"; cat "$page"; } >"$1"
}
# page_headers: the central headers of the box's root and of the page.
page_headers() {
  central_header box 0 0 0 "$image" dir
  central_header "$page_name" 0 "$page_len" "$page_len" "$image"
}

# deflated OUT DATA COUNT DECLARED: COUNT deflated entries box\bNN after the
# page, each holding the bytes of file DATA and declaring DECLARED bytes.
deflated() {
  local out=$1 data=$2 count=$3 declared=$4 i directory
  local len first
  len=$(stat -c %s "$data")
  first=$((image + 30 + ${#page_name} + page_len))
  with_page "$out"
  for ((i = 0; i < count; i++)); do
    local_header "$(printf 'box\\b%02d' "$i")" 8 "$len" "$declared"
    cat "$data"
  done >>"$out"
  directory=$(stat -c %s "$out")
  {
    page_headers
    for ((i = 0; i < count; i++)); do
      central_header "$(printf 'box\\b%02d' "$i")" 8 "$len" "$declared" \
        $((first + i * (30 + 7 + len)))
    done
  } >>"$out"
  end_record "$out" $((count + 2)) "$directory"
}

# named OUT COUNT: COUNT empty files after the page, each with a name and a
# comment of 65,535 bytes.
named() {
  local out=$1 count=$2 i directory long comment
  long=$(head -c 65526 /dev/zero | tr '\0' n)
  comment=$(head -c 65535 /dev/zero | tr '\0' c)
  with_page "$out"
  directory=$(stat -c %s "$out")
  {
    page_headers
    for ((i = 0; i < count; i++)); do
      central_header "$(printf 'box\\%05d' "$i")$long" 0 0 0 "$image" "$comment"
    done
  } >>"$out"
  end_record "$out" $((count + 2)) "$directory"
}

# Block type 3 does not exist: damage from the first byte on, followed by
# enough bytes that deflate could in principle give 1000 MiB.
{ printf '\x07'; head -c 1099999 /dev/zero; } >"$tmp/damage"
deflated "$tmp/declared" "$tmp/damage" 40 $((1000 << 20))
# 1000 MiB of zeros deflated as tightly as gzip can, without gzip's header
# and trailer, and cut 600 bytes short of its end.
head -c $((1000 << 20)) /dev/zero | gzip -9 >"$tmp/zeros.gz"
tail -c +11 "$tmp/zeros.gz" | head -c $(($(stat -c %s "$tmp/zeros.gz") - 18 - 600)) >"$tmp/bomb"
deflated "$tmp/bombs" "$tmp/bomb" 6 $((1000 << 20))
named "$tmp/named" 4000

# Timing is done by a small client of ours, as bench/startup.sh does.
c++ -std=c++20 -O2 -o "$tmp/first_answer" "$(dirname "$0")/first_answer.cc"
printf '%-52s %14s %12s\n' "archive appended to zorv-bare" "exec to 200" "peak memory"
for what in declared bombs named; do
  case $what in
    declared) label="40 entries declaring 1000 MiB, damaged data" ;;
    bombs) label="6 deflate bombs of 1000 MiB, cut short" ;;
    named) label="4,000 entries with 64 KiB names and comments" ;;
  esac
  "$tmp/first_answer" "$tmp/$what" "$page_len" "$runs" >"$tmp/results"
  times=($(cut -d' ' -f1 "$tmp/results" | sort -n))
  peak=$(cut -d' ' -f3 "$tmp/results" | sort -n | tail -n 1)
  awk -v l="$label ($(($(stat -c %s "$tmp/$what") / 1000000)) MB)" -v t="${times[$((runs / 2))]}" \
    -v p="$peak" 'BEGIN { printf "%-52s %11.2f s %9.0f MiB\n", l, t / 1e6, p / 1024 }'
done
echo "(median of $runs starts; peak is the largest VmHWM at the first answer)"
