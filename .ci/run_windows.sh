#!/usr/bin/env bash
# Cross-builds the Windows programs (windows preset, mingw-w64), runs the
# whole test suite under wine, packs the zip (checked to hold every program
# and alias of the list), and compares the Windows programs with the Linux
# release build on every example and fixture (.ci/windows_parity.sh; run
# tests/run_all.sh first). ctest's output is kept in build/windows/ctest.log.
#
# Wine gets a prefix of its own under build/, its server started once for the
# run (each program start then costs a fraction of a second) and stopped at
# the end; WINEDEBUG=-all keeps its diagnostics out of the programs' stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
wine=${KEL_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

echo "=== windows ==="
"$wineserver" -p >/dev/null 2>&1 </dev/null
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# The prefix is made and wine's own services are started here, with their
# streams away from any test's pipes (a service holding a pipe would keep a
# test waiting for its end).
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null

cmake --preset windows >/dev/null
cmake --build --preset windows
# The windows test preset runs a failed test again, up to three times in all:
# now and then a program under wine dies before it starts, with no output at
# all, which says nothing about the program. A real failure fails every time.
ctest --preset windows 2>&1 | tee build/windows/ctest.log
test "${PIPESTATUS[0]}" -eq 0
cpack --preset windows
# The zip holds every name of the list (build/windows/programs.sh), each
# as the program file it runs.
source build/windows/programs.sh
zip=$(ls build/windows/kelmo-tools-*-windows-x86_64.zip)
python3 -m zipfile -l "$zip" >build/windows/zip-contents.txt
for name in "${kel_names[@]}"; do
  grep -q "^kelmo-tools-[^/]*/$name\.exe " build/windows/zip-contents.txt || { echo "$zip holds no $name.exe" >&2; exit 1; }
done
echo "windows zip: ${kel_names[*]}"
bash .ci/windows_parity.sh
