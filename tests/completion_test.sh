#!/usr/bin/env bash
# The bash completion as a shell loads it: sourced into a non-interactive
# bash, it must register a completion for every name of a build's list of
# programs (kel_names of its programs.sh, aliases included) and for no other,
# and completing a command line (COMP_WORDS and COMP_CWORD, as bash sets them)
# must propose the options, objects and files of the table below, in a
# folder with a.o, b.kmo, c.txt and the folder sub (which holds f.hex, g.s37
# and h.bin, the files the added inputs' options propose).
#   completion_test.sh [FILE [PROGRAMS]]
#     FILE: the completion to test (default: the one in the source tree)
#     PROGRAMS: a build's programs.sh (default: build/release's)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
completion=${1:-$source_dir/tools/completion/kelmo.bash}
programs=${2:-$source_dir/build/release/programs.sh}
[ -f "$programs" ] || { echo "completion_test.sh: no list of programs at $programs; configure a build" >&2; exit 1; }
source "$programs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.o b.kmo c.txt
mkdir sub
touch sub/f.hex sub/g.s37 sub/h.bin

# The proposals for a command line whose last word is the one completed, in
# order and one line each, as the function leaves them in COMPREPLY.
proposals() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    # bash calls the function with the command, the word and the one before.
    _kelmo_complete "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' completion "$completion" "$@"
}

failures=0 checks=0
expect() {
  local expected=$1
  shift
  checks=$((checks + 1))
  local got
  got=$(proposals "$@" | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "DIFFERENT: '$*': got '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}

for program in "${kel_names[@]}"; do
  checks=$((checks + 1))
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' completion "$completion" "$program")
  [ "$registered" = "complete -o filenames -F _kelmo_complete $program" ] ||
    { echo "DIFFERENT: complete -p $program: '$registered'" >&2; failures=$((failures + 1)); }
done
# A name the list no longer holds is not completed either.
checks=$((checks + 1))
registered=$(bash --norc --noprofile -c 'source "$1" && complete -p' completion "$completion" |
  sed -n 's/^complete .* -F _kelmo_complete //p' | LC_ALL=C sort | paste -sd' ')
expected=$(printf '%s\n' "${kel_names[@]}" | LC_ALL=C sort | paste -sd' ')
[ "$registered" = "$expected" ] ||
  { echo "DIFFERENT: completed names '$registered', the build's list '$expected'" >&2; failures=$((failures + 1)); }

#      proposals                        command line
added="--add-binary --add-hex --add-srec"
steps="--byte --checksum --checksum-at --checksum-endian --checksum-from --checksum-to"
kb="$added $steps --gap-fill --help --interleave --interleave-width --max-size --overlap --pad-to --quiet"
kb="$kb --reverse-bytes --version -b -o -p -q"
kh="$added $steps --gap-fill --help --interleave --interleave-width --line-end --linear --max-size --no-start"
kh="$kh --overlap --pad-to --quiet --record-length --reverse-bytes --skip-gap --start --version -o -p -q"
ks="$added --address-length $steps --gap-fill --help --interleave --interleave-width --line-end --max-size"
ks="$ks --no-start --overlap --pad-to --quiet --record-length --reverse-bytes --skip-gap --start --version -o -p -q"
expect "$kb"                            kelbin -
expect "$kb"                            /usr/bin/kelcom -p 1 -
expect "$kh"                            kelhex -
expect "$kh"                            kelhex --linear --pad-to=0x100 -q -
expect "--record-length"                kelhex --gap-fill 0xFF --rec
expect "--help --json --version"        keldump --
expect "a.o sub"                        kelhex --linear --record-length 32 ""
expect "a.o sub"                        kelbin --pad-to=0x8000 -q ""
expect "a.o b.kmo c.txt sub"            kelhex --skip-gap a.o ""
expect ""                               kelhex --max-size ""
expect "crlf lf"                        kelhex --line-end ""
expect "--line-end=crlf"                kelhex --line-end=c
expect "$ks"                            kelsrec -
expect "2 3 4"                          kelsrec --address-length ""
expect "--address-length=3"             kelsrec --skip-gap --address-length=3
expect "a.o sub"                        kelsrec --address-length 4 --no-start ""
expect "a.o sub"                        kelsrec --pad-to=0x10000 ""
expect ""                               kelsrec --linear a.o out.s19 ""
expect "a.o b.kmo c.txt sub"            kelhex --address-length ""
expect ""                               kelhex a.o --
expect ""                               kelbin --linear a.o out.bin ""
expect "${kb% -b -o -p -q}"             kelcom --gap-fill=1 --
expect "crc16-ccitt crc16-xmodem crc32 crc32-mpeg2 sum8" kelbin --checksum ""
expect "--checksum=crc32 --checksum=crc32-mpeg2" kelhex --checksum=crc3
expect "big little"                     kelsrec --checksum crc32 --checksum-endian ""
expect "2 4 8"                          kelcom --reverse-bytes ""
expect "a.o sub"                        kelbin --interleave 2 --byte 1 ""
expect "error replace"                  kelbin --overlap ""
expect "--overlap=replace"              kelsrec --add-hex sub/f.hex --overlap=r
expect "sub/f.hex"                      kelhex --add-hex sub/
expect "--add-hex=sub/f.hex"            kelbin --add-hex=sub/
expect "sub/g.s37"                      kelsrec --add-srec sub/
expect "sub/f.hex sub/g.s37 sub/h.bin"  kelbin --add-binary sub/
expect "--add-binary=sub/h.bin"         kelhex --add-binary=sub/h
expect ""                               kelbin --add-binary sub/h.bin@
expect "sub"                            kelhex --add-hex ""
expect "a.o sub"                        kelbin --add-hex sub/f.hex --add-binary sub/h.bin@0x100 ""
expect "a.o sub"                        kelsrec --add-srec=sub/g.s37 --overlap replace ""
expect ""                               kelhex --start ""
expect ""                               kelsrec --checksum-from ""
expect "a.o sub"                        kelhex --linear --start 0x08000001 --checksum-to 0x100 ""
expect "a.o b.kmo c.txt sub"            kelbin --start ""
expect "--start"                        kelsrec --sta

kv="$added --base $steps --gap-fill --help --interleave --interleave-width --line-end --max-size --overlap"
kv="$kv --pad-to --quiet --reverse-bytes --skip-gap --version --word-endian --word-width --words-per-line -o -p -q"
kc="$added $steps --gap-fill --help --interleave --interleave-width --max-size --overlap --pad-to --quiet"
kc="$kc --reverse-bytes --static --symbol --version -o -p -q"
expect "$kv"                            kelvmem -
expect "$kv"                            kelvmem --skip-gap --word-width=4 --word-endian little -
expect "1 16 2 4 8"                     kelvmem --word-width ""
expect "--word-width=1 --word-width=16" kelvmem --word-width=1
expect "big little"                     kelvmem --word-width 4 --word-endian ""
expect "--word-endian=big"              kelvmem --word-width=2 --word-endian=b
expect "crlf lf"                        kelvmem --line-end ""
expect "--line-end=lf"                  kelvmem --word-width 1 --line-end=l
expect ""                               kelvmem --base ""
expect ""                               kelvmem --words-per-line ""
expect "--word-endian --word-width --words-per-line" kelvmem --wo
expect "--words-per-line"               kelvmem --words
expect "a.o sub"                        kelvmem --base 0x80000000 --words-per-line 4 ""
expect "a.o sub"                        kelvmem --skip-gap --word-width=2 --word-endian=big ""
expect "a.o sub"                        kelvmem --line-end crlf --base=0x100 -q ""
expect "a.o b.kmo c.txt sub"            kelvmem a.o ""
expect ""                               kelvmem a.o out.mem ""
expect ""                               kelvmem a.o --
expect "big little"                     kelvmem --checksum crc32 --checksum-endian ""
expect "sub/f.hex"                      kelvmem --add-hex sub/
expect "sub/f.hex sub/g.s37 sub/h.bin"  kelvmem --add-binary sub/
expect "a.o b.kmo c.txt sub"            kelvmem --symbol ""
expect "$kc"                            kelcarray -
expect "$kc"                            kelcarray --static --symbol fw -
expect "--static --symbol"              kelcarray --s
expect ""                               kelcarray --symbol ""
expect ""                               kelcarray --symbol=f
expect "a.o sub"                        kelcarray --symbol firmware --static ""
expect "a.o sub"                        kelcarray --symbol=fw -o 0x80000000 ""
expect "a.o b.kmo c.txt sub"            kelcarray --word-width ""
expect "a.o b.kmo c.txt sub"            kelcarray --line-end ""
expect "crc16-ccitt crc16-xmodem crc32 crc32-mpeg2 sum8" kelcarray --checksum ""
expect "sub/g.s37"                      kelcarray --add-srec sub/
expect "--add-binary=sub/h.bin"         kelcarray --add-binary=sub/h
expect "a.o sub"                        kelcarray --add-hex sub/f.hex --overlap replace ""
expect "a.o b.kmo c.txt sub"            kelcarray a.o ""
expect ""                               kelcarray a.o firmware.c ""

expect "a.o sub"                        kelbin -p 4 ""
expect "a.o sub"                        keldump -o 0x100 ""
expect "a.o sub"                        keldump --json -p 4 ""
expect "a.o b.kmo c.txt sub"            kelhex a.o ""
expect "c.txt"                          kelbin c
expect ""                               kelbin -o ""
expect ""                               kelbin a.o out.bin ""
expect ""                               kelhex a.o -
expect ""                               keldump a.o ""
expect "b.kmo sub"                      kelmk ""
expect "- --help --version"              kelmk -
expect "-"                              kelmk b.kmo -
expect "a.o b.kmo c.txt sub"            kelmk - ""

echo "completion: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
