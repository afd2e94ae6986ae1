# Sourced by .ci/windows_parity.sh and .ci/arm64_parity.sh: the programs
# of another build against the Linux x86-64 ones (build/release) on every
# example and fixture: kelmk's objects, then every converter of the list
# (build/release/programs.sh) under the image options, each converter's own
# options (kelhex's and kelsrec's records, kelvmem's words, kelcarray's
# array), kelcom, keldump's text and JSON with and without placement, the
# added inputs through every converter, and the command-line failures and
# the usage, help and version texts of every name. Status, standard output,
# standard error and the output file must be the same.
#
# The sourcing script sets, before it calls parity_run_all:
#   other_tools        the other build's tools folder
#   other_suffix       what the other programs' file names end in (.exe)
#   other_run FILE ARGS...   runs one of the other programs
#   other_text FILE    checks the line ends of a text the other side wrote
#                      and turns them into LF; non-zero when they are wrong
#   other_label        the other side's name in messages (Windows, ARM64)
# The other side's dump of each object, as its keldump wrote it, must
# rebuild the object through its kelmk, as in `keldump x.o | kelmk - y.o`.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
linux=$root/build/release/tools
[ -f "$root/build/release/programs.sh" ] || { echo "parity: build/release is not configured" >&2; exit 1; }
source "$root/build/release/programs.sh"
# The converters whose output is bytes; every other one writes text, its
# line ends the system's unless one is given by name (--line-end).
parity_byte_outputs=(kelbin kelcom)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/other"
failures=0 runs=0

differ() {
  echo "DIFFERENT: $*" >&2
  failures=$((failures + 1))
}

# run_both NAME TEXT-OUTPUT(0/1) PROGRAM ARGS...: PROGRAM is a name of the
# list (an alias runs from its program's folder), run in each side's folder;
# but for keldump (which writes to standard output only) the last of two or
# more ARGS names the output file.
run_both() {
  local name=$1 text_output=$2 program=$3
  shift 3
  local folder=${kel_program_of[$program]:-$program}
  runs=$((runs + 1))
  (cd "$work/linux" && "$linux/$folder/$program" "$@" >"$work/l.out" 2>"$work/l.err"; echo $? >"$work/l.status")
  (cd "$work/other" && other_run "$other_tools/$folder/$program$other_suffix" "$@" >"$work/o.out" 2>"$work/o.err"
   echo $? >"$work/o.status")
  other_text "$work/o.out" || differ "$name: standard output line ends"
  other_text "$work/o.err" || differ "$name: standard error line ends"
  cmp -s "$work/l.status" "$work/o.status" || differ "$name: status $(cat "$work/l.status") / $(cat "$work/o.status")"
  cmp -s "$work/l.out" "$work/o.out" || { differ "$name: standard output"; diff "$work/l.out" "$work/o.out" | head -5; }
  cmp -s "$work/l.err" "$work/o.err" || { differ "$name: standard error"; diff "$work/l.err" "$work/o.err" | head -5; }
  [ $# -ge 2 ] && [ "$program" != keldump ] || return 0
  local output=${*: -1}
  [ -e "$work/linux/$output" ] || [ -e "$work/other/$output" ] || return 0
  # A refused run writes nothing: what is there is an earlier run's, whose
  # line ends were checked then.
  if [ "$text_output" = 1 ] && [ "$(cat "$work/o.status")" = 0 ]; then
    other_text "$work/other/$output" || differ "$name: $output line ends"
  fi
  cmp -s "$work/linux/$output" "$work/other/$output" || differ "$name: $output"
}

# convert_both NAME PROGRAM INPUT OUTPUT OPTIONS...: the converter PROGRAM
# with OPTIONS on INPUT into OUTPUT and its extension, the output checked for
# the system's line ends where it is text.
convert_both() {
  local name=$1 program=$2 input=$3 output=$4 text=1
  shift 4
  [[ " ${parity_byte_outputs[*]} " == *" $program "* || " $* " == *" --line-end"* ]] && text=0
  run_both "$name" "$text" "$program" "$@" "$input" "$output.${kel_extension[$program]}"
}

# The other side's dump of NAME.o through its kelmk must give NAME.o again;
# an object keldump refuses has no dump to rebuild.
rebuild_through_other_dump() {
  local base=$1
  [ -e "$work/other/$base.o" ] || return 0
  runs=$((runs + 1))
  (cd "$work/other" && other_run "$other_tools/keldump/keldump$other_suffix" "$base.o" >"$work/dump.kmo" 2>/dev/null)
  [ -s "$work/dump.kmo" ] || return 0
  (cd "$work/other" && other_run "$other_tools/kelmk/kelmk$other_suffix" - rebuilt.o <"$work/dump.kmo" >/dev/null 2>&1) ||
    { differ "keldump $base: kelmk refuses the $other_label dump"; return 0; }
  cmp -s "$work/other/$base.o" "$work/other/rebuilt.o" || differ "keldump $base: the $other_label dump rebuilds other bytes"
}

# Every run of the table; then the closing line, and the status.
parity_run_all() {
  local description base options program these name
  for description in examples/*.kmo tests/fixtures/*.kmo; do
    base=$(basename "$description" .kmo)
    cp "$description" "$work/linux/$base.kmo"
    cp "$description" "$work/other/$base.kmo"
    run_both "kelmk $base" 0 kelmk "$base.kmo" "$base.o"
    # Both sides convert the Linux kelmk's object.
    [ -e "$work/linux/$base.o" ] && cp "$work/linux/$base.o" "$work/other/$base.o"
    # Every converter; -b (the tail) is kelbin's alone.
    for options in "" "-o 0x100 -p 4" "-o 0x12340 -p 1" "-p 0x1000 -b 0x3000"; do
      for program in "${kel_converters[@]}"; do
        these=$options
        [ "$program" = kelbin ] || these=${options% -b*}
        # shellcheck disable=SC2086
        convert_both "$program $these $base" "$program" "$base.o" "$base" $these
      done
    done
    # The image options, a run with each through every converter. A line
    # end given by name is the same on every system: those outputs are
    # compared as bytes.
    for options in "--gap-fill 0xFF --pad-to 0x4000" "-q --max-size=0x100000" \
      "--pad-to=0x13000 -o 0x12340 --gap-fill=0x5A" "--max-size 0x40" "--checksum crc32" \
      "--gap-fill 0xFF --pad-to 0x4000 --checksum crc32-mpeg2 --checksum-at 0x3FFC --checksum-endian big" \
      "--pad-to 0x4000 --checksum sum8 --checksum-at 0x3FFF --reverse-bytes 4" \
      "-o 0x8000 --checksum crc16-ccitt --interleave 2 --byte 1" "--interleave 4 --byte 1 --interleave-width 2" \
      "--checksum crc16-xmodem --checksum-at 0x10"; do
      for program in "${kel_converters[@]}"; do
        # shellcheck disable=SC2086
        convert_both "$program $options $base" "$program" "$base.o" "$base" $options
      done
    done
    for options in "--record-length 255 --linear -o 0x12345" "--record-length=1 --no-start" "--skip-gap -p 0x100 -q" \
      "--linear --no-start -o 0xFFFF0000 --record-length 32" "--linear --pad-to 0x100000010"; do
      # shellcheck disable=SC2086
      run_both "kelhex $options $base" 1 kelhex $options "$base.o" "$base.hex"
    done
    for options in "--line-end lf" "--line-end=crlf --linear"; do
      # shellcheck disable=SC2086
      run_both "kelhex $options $base" 0 kelhex $options "$base.o" "$base.hex"
    done
    # S1 to S3 as the image needs them or as given, and the address lengths
    # and record lengths the records cannot hold.
    for options in "--record-length 250 --address-length 4 -o 0x12345" "--record-length=1 --no-start" \
      "--skip-gap -p 0x100 -q" "-o 0xFFFFFF00 --record-length 32" "--address-length=3 --pad-to 0x10010" \
      "--address-length 2 -o 0xFFFF0000" "--address-length 3 --record-length 252" "--pad-to 0x100000010"; do
      # shellcheck disable=SC2086
      run_both "kelsrec $options $base" 1 kelsrec $options "$base.o" "$base.s19"
    done
    for options in "--line-end lf" "--line-end=crlf --address-length 3"; do
      # shellcheck disable=SC2086
      run_both "kelsrec $options $base" 0 kelsrec $options "$base.o" "$base.s19"
    done
    # kelvmem's words: their width and byte order, the base, the words per
    # line and the holes left out; and what it refuses (a stretch off the
    # words, an image below the base), refused alike.
    for options in "--word-width 4 --word-endian little --pad-to 0x4000" "--skip-gap -p 0x100" \
      "--word-width=2 --word-endian=big --base 0x100 -o 0x100 --words-per-line 3" \
      "--word-width 16 --word-endian big -p 16 --pad-to 0x1000" "--word-width 8 --word-endian little -q" \
      "-o 0x12340 --base 0x12300 --words-per-line=256" "--base 0x200 -o 0x100" \
      "--skip-gap -p 0x100 --word-width 2 --word-endian little --gap-fill 0xFF" \
      "--line-end lf" "--line-end=crlf --word-width 2 --word-endian big -p 2"; do
      # shellcheck disable=SC2086
      convert_both "kelvmem $options $base" kelvmem "$base.o" "$base" $options
    done
    # kelcarray's array: static or not, its name given or the output's, and
    # the names it refuses.
    for options in "--static --symbol img" "--symbol=image_bytes -o 0x8000 --pad-to 0x8100" \
      "--static --gap-fill 0xFF -p 0x100" "--symbol 9lives" "--symbol int" "--symbol=_Bool --static"; do
      # shellcheck disable=SC2086
      convert_both "kelcarray $options $base" kelcarray "$base.o" "$base" $options
    done
    run_both "kelcom --pad-to 0x200 $base" 0 kelcom --pad-to 0x200 "$base.o" "$base.com"
    run_both "kelcom $base" 0 kelcom "$base.o" "$base.com"
    for options in "" "-o 0x100 -p 4" "-o 0xFFFFFFF0" "--json" "--json -o 0x100 -p 4"; do
      # shellcheck disable=SC2086
      run_both "keldump $options $base" 0 keldump $options "$base.o"
    done
    rebuild_through_other_dump "$base"
  done
  # Inputs added to an object's image: a blob, and HEX and S-record files
  # that the Linux programs wrote, merged, overlapping and checksummed.
  printf 'BLOB\000\377' >"$work/linux/blob.bin"
  (cd "$work/linux" && "$linux/kelhex/kelhex" -q --linear -o 0x8000 hello.o boot.hex &&
    "$linux/kelsrec/kelsrec" -q -o 0x9000 hello.o boot.s19)
  cp "$work/linux/blob.bin" "$work/linux/boot.hex" "$work/linux/boot.s19" "$work/other/"
  for options in "--add-binary blob.bin@0x40" "--add-hex boot.hex --add-srec boot.s19" \
    "--add-srec boot.s19 --gap-fill 0xFF" "--add-binary blob.bin@0x2 --overlap replace" "--add-binary blob.bin@0x2" \
    "--add-hex boot.hex --checksum crc32 --checksum-from 0x8000" "-o 0x100 --add-binary blob.bin@0 --add-hex missing.hex"; do
    for program in "${kel_converters[@]}"; do
      # kelhex writes the merged image with --linear, at the addresses the
      # added files give.
      these=$options
      [ "$program" = kelhex ] && these="--linear $options"
      # shellcheck disable=SC2086
      convert_both "$program $options" "$program" hello.o added $these
    done
  done
  run_both "kelsrec --start" 1 kelsrec --start 0x9001 --add-srec boot.s19 hello.o started.s19
  # The S0 record holds the input's base name, here behind a folder.
  mkdir -p "$work/linux/folder" "$work/other/folder"
  cp "$work/linux/hello.o" "$work/linux/folder/hello.o"
  cp "$work/linux/hello.o" "$work/other/folder/hello.o"
  run_both "kelsrec folder/hello.o" 1 kelsrec folder/hello.o hello-in-folder.s19
  # A C array and a memory file on standard output; an array there needs
  # the name that standard output does not give.
  run_both "kelcarray to standard output" 1 kelcarray --symbol img hello.o -
  run_both "kelcarray to standard output without --symbol" 1 kelcarray hello.o -
  run_both "kelvmem to standard output" 1 kelvmem -q --word-width 2 --word-endian big hello.o -
  # The usage, help and version texts of every name a program answers to.
  for name in "${kel_names[@]}"; do
    run_both "$name usage" 0 "$name"
    run_both "$name help" 0 "$name" --help
    run_both "$name version" 0 "$name" --version
  done
  # The command-line failures.
  run_both "kelcom missing" 0 kelcom in.o
  run_both "kelhex invalid" 0 kelhex -o 12abc in.o out.hex
  run_both "kelbin missing input" 0 kelbin missing.o out.bin
  run_both "kelbin unknown option" 0 kelbin --gapfill=1 hello.o out.bin
  run_both "kelbin option of kelhex" 0 kelbin hello.o out.bin --linear
  run_both "kelbin option behind the names" 0 kelbin -q hello.o --pad-to 0x200 behind.bin
  run_both "kelhex short option behind the names" 0 kelhex hello.o out.hex --linear -o 0x100
  run_both "keldump json behind the name" 0 keldump hello.o --json
  run_both "kelhex help" 0 kelhex -o 0x100 --help in.o out.hex
  run_both "kelhex skip-gap with gap-fill" 0 kelhex --skip-gap --gap-fill 1 in.o out.hex
  run_both "kelhex record length 0" 0 kelhex --record-length 0 in.o out.hex
  run_both "kelhex line end" 0 kelhex --line-end=cr in.o out.hex
  run_both "kelsrec invalid" 0 kelsrec -o 12abc in.o out.s19
  run_both "kelsrec missing input" 0 kelsrec missing.o out.s19
  run_both "kelsrec address length 5" 0 kelsrec --address-length 5 in.o out.s19
  run_both "kelsrec address length 1" 0 kelsrec --address-length=1 in.o out.s19
  run_both "kelsrec linear" 0 kelsrec --linear in.o out.s19
  run_both "kelsrec tail" 0 kelsrec -b 0x100 in.o out.s19
  run_both "kelvmem word width 3" 0 kelvmem --word-width 3 in.o out.vmem
  run_both "kelvmem word width without byte order" 0 kelvmem --word-width 4 in.o out.vmem
  run_both "kelvmem byte order without word width" 0 kelvmem --word-endian big in.o out.vmem
  run_both "kelvmem byte order invalid" 0 kelvmem --word-width=2 --word-endian=middle in.o out.vmem
  run_both "kelvmem words per line 0" 0 kelvmem --words-per-line 0 in.o out.vmem
  run_both "kelvmem words per line 257" 0 kelvmem --words-per-line=257 in.o out.vmem
  run_both "kelvmem base above 32 bits" 0 kelvmem --base 0x100000000 in.o out.vmem
  run_both "kelvmem line end" 0 kelvmem --line-end=cr in.o out.vmem
  run_both "kelvmem record length" 0 kelvmem --record-length 16 in.o out.vmem
  run_both "kelvmem missing input" 0 kelvmem missing.o out.vmem
  run_both "kelvmem help" 0 kelvmem --word-width 2 --help in.o out.vmem
  run_both "kelcarray tail" 0 kelcarray -b 0x100 in.o out.c
  run_both "kelcarray skip-gap" 0 kelcarray --skip-gap in.o out.c
  run_both "kelcarray symbol without a value" 0 kelcarray --symbol in.o out.c
  run_both "kelcarray missing input" 0 kelcarray missing.o out.c
  run_both "kelcarray one name" 0 kelcarray in.o
  run_both "keldump invalid" 0 keldump -p 0 in.o
  run_both "keldump missing input" 0 keldump missing.o
  echo "${other_label,,} parity: $runs runs, $failures differences"
  [ "$failures" -eq 0 ]
}
