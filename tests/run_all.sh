#!/usr/bin/env bash
# Builds and runs the whole test suite twice: release with g++ and the
# ASan+UBSan build with clang, both with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in release asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
