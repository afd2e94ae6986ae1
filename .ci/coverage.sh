#!/usr/bin/env bash
# Runs the whole suite in a clang build instrumented for source-based
# coverage (the programs the tests start included) and prints one line: the
# line and branch coverage of lib/ and tools/. The full report per file is left
# in build/coverage/coverage.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset coverage >/dev/null
cmake --build --preset coverage >/dev/null
build=build/coverage
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p-%m.profraw" ctest --preset coverage >"$build/ctest.log" 2>&1 ||
  { tail -n 30 "$build/ctest.log"; exit 1; }
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/merged.profdata"

# Every program of the build's list, and every test binary.
source "$build/programs.sh"
objects=()
for program in "${kel_programs[@]}"; do objects+=(-object "$build/$(kel_path "$program")"); done
for binary in "$build"/tests/*_test; do objects+=(-object "$binary"); done
sources=("$PWD/lib" "$PWD/tools")
llvm-cov report -instr-profile="$build/merged.profdata" "${objects[@]:1}" "${sources[@]}" \
  >"$build/coverage.txt" 2>"$build/llvm-cov.log"
awk '/^TOTAL/ { printf "coverage of lib/ and tools/: lines %s, branches %s, functions %s\n", $10, $13, $7 }' "$build/coverage.txt"
