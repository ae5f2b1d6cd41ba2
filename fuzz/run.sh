#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, all at
# once.
#   fuzz/run.sh [SECONDS] [TARGET...]
# Seeds come from fuzz/corpus/<target>; what the fuzzer learns goes to
# build-fuzz/corpus/<target>, crashes to build-fuzz/crashes/<target>/. Prints
# the executions of each target; exits non-zero when any target fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${ZORV_FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(server range clean_path http_date archive)

cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "fuzz: clang++ is not installed" >&2; exit 1; }
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# One target; its summary line goes to $build/<target>.result.
run_one() {
  local t=$1 work=$build/corpus/$1 crashes=$build/crashes/$1 log=$build/$1.log
  mkdir -p "$work" "$crashes"
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  local result=ok
  "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$crashes/" "${dict[@]}" \
    "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1 || result=FAILED
  local runs
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  printf '%-11s %-6s %12s executions in %ss  (log %s)\n' "$t" "$result" "${runs:-?}" \
    "$seconds" "$log" >"$build/$t.result"
}

# The targets run side by side, one processor each.
for t in "${targets[@]}"; do run_one "$t" & done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$build/$t.result"
  if ! grep -q ' ok ' "$build/$t.result"; then
    failed=1
    grep -a -E 'check failed|ERROR|SUMMARY|Test unit written' "$build/$t.log" | head -20 >&2
  fi
done
exit $failed
