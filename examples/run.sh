#!/usr/bin/env bash
# Installs what the programs need (the Debian packages this machine lacks),
# builds the programs alone (preset "programs": no tests), turns each example
# description into an object with kelmk, and converts it with every converter
# of the build's list (build/programs/programs.sh), kelcom included, into
# build/examples/, each output named by its converter's extension.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/packages.sh
need_packages "${kel_program_packages[@]}"
echo "=== building the programs ==="
cmake --preset programs >/dev/null
cmake --build --preset programs
build=build/programs
source "$build/programs.sh"
out=build/examples
mkdir -p "$out"
for description in examples/*.kmo; do
  name=$(basename "$description" .kmo)
  "$build/$(kel_path kelmk)" "$description" "$out/$name.o"
  echo "== $name"
  written=()
  # The converters, kelcom behind kelbin: the names with an extension.
  for program in "${kel_names[@]}"; do
    [ -n "${kel_extension[$program]:-}" ] || continue
    "$build/$(kel_path "$program")" "$out/$name.o" "$out/$name.${kel_extension[$program]}"
    written+=("$out/$name.${kel_extension[$program]}")
  done
  echo "wrote ${written[*]}"
done
