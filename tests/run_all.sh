#!/usr/bin/env bash
# Builds and runs the whole test suite twice: release with g++ and the
# ASan+UBSan build with clang, both with warnings as errors. ctest's output
# of each run is kept in build/<preset>/ctest.log.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in release asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" 2>&1 | tee "build/$preset/ctest.log"
  test "${PIPESTATUS[0]}" -eq 0
done
