#!/usr/bin/env bash
# Builds the programs, turns each example description into an object with
# kelmk, and converts it with kelbin, kelcom and kelhex into build/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=build/release/tools
out=build/examples
mkdir -p "$out"
for description in examples/*.kmo; do
  name=$(basename "$description" .kmo)
  "$bin/kelmk/kelmk" "$description" "$out/$name.o"
  echo "== $name"
  "$bin/kelbin/kelbin" "$out/$name.o" "$out/$name.bin"
  "$bin/kelbin/kelcom" "$out/$name.o" "$out/$name.com"
  "$bin/kelhex/kelhex" "$out/$name.o" "$out/$name.hex"
  echo "wrote $out/$name.bin, $out/$name.com, $out/$name.hex"
done
