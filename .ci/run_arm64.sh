#!/usr/bin/env bash
# Cross-builds the 64-bit ARM Linux programs (linux-arm64 preset,
# g++-aarch64-linux-gnu), runs the whole test suite under qemu-aarch64, and
# compares the ARM64 programs with the x86-64 release build on every example
# and fixture (.ci/arm64_parity.sh; run tests/run_all.sh first). ctest's
# output is kept in build/linux-arm64/ctest.log; the closing lines give the
# reason of every skipped test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/skip_reasons.sh

echo "=== linux-arm64 ==="
cmake --preset linux-arm64 >/dev/null
cmake --build --preset linux-arm64
ctest --preset linux-arm64 2>&1 | tee build/linux-arm64/ctest.log
test "${PIPESTATUS[0]}" -eq 0
skip_reasons linux-arm64
bash .ci/arm64_parity.sh
