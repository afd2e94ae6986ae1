#!/usr/bin/env bash
# The Windows programs (build/windows, run under wine) against the Linux ones
# (build/release) on every example and fixture: kelmk's objects, then kelbin,
# kelcom and kelhex under a few option sets, and keldump's text with and
# without placement. Status, standard output, standard error and the output
# file must be the same, except that the Windows text (report lines,
# messages, Intel HEX, dumps) ends every line in CR LF, which is checked and
# then read as LF. The Windows dump, CR LF and all, must rebuild the object
# through the Windows kelmk, as in `keldump x.o | kelmk - y.o`. Expects wine
# set up as .ci/run does it.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux=$root/build/release/tools
windows=$root/build/windows/tools
wine=${KEL_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows"
failures=0 runs=0

# Each line ends in CR LF (checked), then the CRs are dropped.
crlf_to_lf() {
  local file=$1
  if [ -s "$file" ] && grep -qv $'\r$' "$file"; then
    echo "line without CR in $file" >&2
    return 1
  fi
  sed -i 's/\r$//' "$file"
}

differ() {
  echo "DIFFERENT: $*" >&2
  failures=$((failures + 1))
}

# run_both NAME TEXT-OUTPUT(0/1) PROGRAM ARGS...: PROGRAM is kelbin, kelcom,
# kelhex, kelmk or keldump, run in each side's folder; but for keldump (which
# writes to standard output only) the last of two or more ARGS names the
# output file.
run_both() {
  local name=$1 text_output=$2 program=$3
  shift 3
  local folder=$program
  [ "$program" = kelcom ] && folder=kelbin
  runs=$((runs + 1))
  (cd "$work/linux" && "$linux/$folder/$program" "$@" >"$work/l.out" 2>"$work/l.err"; echo $? >"$work/l.status")
  (cd "$work/windows" && "$wine" "$windows/$folder/$program.exe" "$@" >"$work/w.out" 2>"$work/w.err"
   echo $? >"$work/w.status")
  crlf_to_lf "$work/w.out" || differ "$name: standard output line ends"
  crlf_to_lf "$work/w.err" || differ "$name: standard error line ends"
  cmp -s "$work/l.status" "$work/w.status" || differ "$name: status $(cat "$work/l.status") / $(cat "$work/w.status")"
  cmp -s "$work/l.out" "$work/w.out" || { differ "$name: standard output"; diff "$work/l.out" "$work/w.out" | head -5; }
  cmp -s "$work/l.err" "$work/w.err" || { differ "$name: standard error"; diff "$work/l.err" "$work/w.err" | head -5; }
  [ $# -ge 2 ] && [ "$program" != keldump ] || return 0
  local output=${*: -1}
  [ -e "$work/linux/$output" ] || [ -e "$work/windows/$output" ] || return 0
  if [ "$text_output" = 1 ]; then crlf_to_lf "$work/windows/$output" || differ "$name: $output line ends"; fi
  cmp -s "$work/linux/$output" "$work/windows/$output" || differ "$name: $output"
}

# The Windows dump of NAME.o, as keldump wrote it, through the Windows kelmk
# must give NAME.o again; an object keldump refuses has no dump to rebuild.
rebuild_through_windows_dump() {
  local base=$1
  [ -e "$work/windows/$base.o" ] || return 0
  runs=$((runs + 1))
  (cd "$work/windows" && "$wine" "$windows/keldump/keldump.exe" "$base.o" >"$work/dump.kmo" 2>/dev/null)
  [ -s "$work/dump.kmo" ] || return 0
  (cd "$work/windows" && "$wine" "$windows/kelmk/kelmk.exe" - rebuilt.o <"$work/dump.kmo" >/dev/null 2>&1) ||
    { differ "keldump $base: kelmk refuses the Windows dump"; return 0; }
  cmp -s "$work/windows/$base.o" "$work/windows/rebuilt.o" || differ "keldump $base: the Windows dump rebuilds other bytes"
}

for description in examples/*.kmo tests/fixtures/*.kmo; do
  base=$(basename "$description" .kmo)
  cp "$description" "$work/linux/$base.kmo"
  cp "$description" "$work/windows/$base.kmo"
  run_both "kelmk $base" 0 kelmk "$base.kmo" "$base.o"
  # Both sides convert the Linux kelmk's object.
  [ -e "$work/linux/$base.o" ] && cp "$work/linux/$base.o" "$work/windows/$base.o"
  for options in "" "-o 0x100 -p 4" "-o 0x12340 -p 1" "-p 0x1000 -b 0x3000"; do
    # shellcheck disable=SC2086
    run_both "kelbin $options $base" 0 kelbin $options "$base.o" "$base.bin"
    run_both "kelhex ${options% -b*} $base" 1 kelhex ${options% -b*} "$base.o" "$base.hex"
  done
  run_both "kelcom $base" 0 kelcom "$base.o" "$base.com"
  for options in "" "-o 0x100 -p 4" "-o 0xFFFFFFF0"; do
    # shellcheck disable=SC2086
    run_both "keldump $options $base" 0 keldump $options "$base.o"
  done
  rebuild_through_windows_dump "$base"
done
# The command-line failures and the usage texts.
run_both "kelbin usage" 0 kelbin
run_both "kelhex usage" 0 kelhex
run_both "kelcom missing" 0 kelcom in.o
run_both "kelhex invalid" 0 kelhex -o 12abc in.o out.hex
run_both "kelbin missing input" 0 kelbin missing.o out.bin
run_both "keldump usage" 0 keldump
run_both "keldump help" 0 keldump --help
run_both "keldump invalid" 0 keldump -p 0 in.o
run_both "keldump missing input" 0 keldump missing.o
echo "windows parity: $runs runs, $failures differences"
[ "$failures" -eq 0 ]
