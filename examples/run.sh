#!/usr/bin/env bash
# Installs what the programs need (the Debian packages this machine lacks),
# builds the programs alone (preset "programs": no tests), turns each example
# description into an object with kelmk, and converts it with kelbin, kelcom,
# kelhex and kelsrec into build/examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/packages.sh
need_packages "${kel_program_packages[@]}"
echo "=== building the programs ==="
cmake --preset programs >/dev/null
cmake --build --preset programs
bin=build/programs/tools
out=build/examples
mkdir -p "$out"
for description in examples/*.kmo; do
  name=$(basename "$description" .kmo)
  "$bin/kelmk/kelmk" "$description" "$out/$name.o"
  echo "== $name"
  "$bin/kelbin/kelbin" "$out/$name.o" "$out/$name.bin"
  "$bin/kelbin/kelcom" "$out/$name.o" "$out/$name.com"
  "$bin/kelhex/kelhex" "$out/$name.o" "$out/$name.hex"
  "$bin/kelsrec/kelsrec" "$out/$name.o" "$out/$name.srec"
  echo "wrote $out/$name.bin, $out/$name.com, $out/$name.hex, $out/$name.srec"
done
