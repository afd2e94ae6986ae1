#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan, libFuzzer) and runs each for a
# bounded time on a scratch copy of its committed corpus, two at a time.
# Exits non-zero on any finding; the crashing input is kept in fuzz/artifacts/.
#
# usage: fuzz/run_all.sh [seconds-per-target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p fuzz/artifacts

run_target() {
  local target=$1
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  # A bss of up to 4 GiB is a legal allocation that nothing touches, hence a
  # malloc limit above the RSS limit. Standard output and error of the code
  # under test are closed: they carry the programs' own messages.
  if build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=4200 \
      -close_fd_mask=3 -artifact_prefix="fuzz/artifacts/$target-" "$work/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz_$target: $(grep -E '^Done' "$work/$target.log" | tail -n 1)"
  else
    echo "fuzz_$target: FINDING"
    tail -n 40 "$work/$target.log"
    return 1
  fi
}

status=0
run_target convert & first=$!
run_target reader & second=$!
wait "$first" || status=1
wait "$second" || status=1
run_target module & first=$!
run_target keldump & second=$!
wait "$first" || status=1
wait "$second" || status=1
run_target kelmk & first=$!
run_target hex_read & second=$!
wait "$first" || status=1
wait "$second" || status=1
run_target srec_read || status=1
exit "$status"
