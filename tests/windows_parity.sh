#!/usr/bin/env bash
# The Windows programs (build/windows, run under wine) against the Linux ones
# (build/release) on every example and fixture: kelmk's objects, then kelbin,
# kelcom and kelhex under a few option sets. Status, standard output, standard
# error and the output file must be the same, except that the Windows text
# (report lines, messages, Intel HEX) ends every line in CR LF, which is
# checked and then read as LF. Expects wine set up as .ci/run does it.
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
# kelhex or kelmk, run in each side's folder; the last of two or more ARGS
# names the output file.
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
  [ $# -ge 2 ] || return 0
  local output=${*: -1}
  [ -e "$work/linux/$output" ] || [ -e "$work/windows/$output" ] || return 0
  if [ "$text_output" = 1 ]; then crlf_to_lf "$work/windows/$output" || differ "$name: $output line ends"; fi
  cmp -s "$work/linux/$output" "$work/windows/$output" || differ "$name: $output"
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
done
# The command-line failures and the usage texts.
run_both "kelbin usage" 0 kelbin
run_both "kelhex usage" 0 kelhex
run_both "kelcom missing" 0 kelcom in.o
run_both "kelhex invalid" 0 kelhex -o 12abc in.o out.hex
run_both "kelbin missing input" 0 kelbin missing.o out.bin
echo "windows parity: $runs runs, $failures differences"
[ "$failures" -eq 0 ]
