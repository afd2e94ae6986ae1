#!/usr/bin/env bash
# The Windows programs (build/windows, run under wine) against the Linux ones
# (build/release) on every example and fixture (.ci/parity_cases.sh), except
# that the Windows text (report lines, messages, Intel HEX, dumps) ends every
# line in CR LF, which is checked and then read as LF; the Windows dump, CR
# LF and all, must rebuild the object through the Windows kelmk. Expects wine
# set up as .ci/run does it.
source "$(dirname "$0")/parity_cases.sh"
other_tools=$root/build/windows/tools
other_suffix=.exe
other_label=Windows
wine=${KEL_WINE:-/usr/lib/wine/wine64}

other_run() { "$wine" "$@"; }

# Each line ends in CR LF (checked), then the CRs are dropped.
other_text() {
  local file=$1
  if [ -s "$file" ] && grep -qv $'\r$' "$file"; then
    echo "line without CR in $file" >&2
    return 1
  fi
  sed -i 's/\r$//' "$file"
}

parity_run_all
