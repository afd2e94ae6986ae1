#!/usr/bin/env bash
# Installs what the tests need (the Debian packages this machine lacks), then
# builds and runs the whole test suite twice: release with g++ and the
# ASan+UBSan build with clang, both with warnings as errors. ctest's output of
# each run is kept in build/<preset>/ctest.log. Both runs happen even when the
# first fails; the closing lines (also in build/test-summary.txt) give the
# result of each, with the reason of every skipped test.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/packages.sh
need_packages "${kel_test_packages[@]}"

source tests/skip_reasons.sh

summary=()
status=0
for preset in release asan; do
  echo "=== $preset ==="
  log=build/$preset/ctest.log
  rm -f "$log"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    summary+=("$preset: the build failed")
    status=1
    continue
  fi
  ctest --preset "$preset" 2>&1 | tee "$log" || status=1
  summary+=("$preset: $(grep -E 'tests passed, ' "$log" || echo 'ctest ended without a result')")
  while IFS= read -r line; do summary+=("$line"); done < <(sed -n '/^The following tests FAILED:/,/^$/{/^$/d;p}' "$log")
  while IFS= read -r line; do summary+=("$line"); done < <(skip_reasons "$preset")
done
echo "=== results ==="
mkdir -p build
printf '%s\n' "${summary[@]}" | tee build/test-summary.txt
exit "$status"
