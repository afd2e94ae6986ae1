#!/bin/sh
# Regenerates the fuzz targets' seed corpora from the text fixtures in
# tests/fixtures and the examples, so the seeds stay readable at their source:
#   fuzz/corpus/reader, fuzz/corpus/module, fuzz/corpus/keldump: the objects
#   themselves;
#   fuzz/corpus/convert: each object followed by a few 15-byte trailers that
#   choose the program and its options (see fuzz_convert.cpp);
#   fuzz/corpus/kelmk: the descriptions themselves;
#   fuzz/corpus/hex_read, fuzz/corpus/srec_read: the small Intel HEX and
#   S-record files written out below, one for each kind of record and of
#   overlap.
#
# usage: fuzz/make_corpus.sh path/to/kelmk
set -eu
kelmk=${1:?usage: $0 path/to/kelmk}
root=$(cd "$(dirname "$0")/.." && pwd)
for target in reader module keldump convert kelmk hex_read srec_read; do
  mkdir -p "$root/fuzz/corpus/$target"
  rm -f "$root/fuzz/corpus/$target"/*
done

# name and trailer bytes (octal escapes for printf)
trailers='kelbin \0\0\0\0\0\0\0\0\0\0\0\0\0\0\0
kelcom \1\0\0\0\0\0\0\0\0\0\0\0\0\0\0
kelhex-origin \16\0\1\0\0\0\0\0\0\0\0\0\0\0\0
kelbin-tail \20\0\0\0\0\0\0\0\0\0\1\0\0\0\0
kelhex-top \6\0\0\376\377\0\0\0\0\0\0\0\0\0\0
kelbin-badalign \110\0\0\0\0\0\0\0\0\0\0\0\0\0\0
kelbin-fill \0\0\0\0\0\0\0\0\0\377\1\6\0\0\0
kelhex-linear \2\0\0\0\0\0\0\0\0\377\40\336\0\0\0
kelsrec \3\0\0\0\0\0\0\0\0\0\0\0\0\0\0
kelsrec-top \7\0\0\376\377\0\0\0\0\0\0\0\0\0\0
kelsrec-s3 \23\0\0\0\0\0\0\0\0\4\0\0\0\0\0
kelsrec-records \23\0\0\0\0\0\0\0\0\3\372\340\0\0\0
kelsrec-badlength \123\0\0\0\0\0\0\0\0\1\0\0\0\0\0
kelbin-crc32 \0\0\0\0\0\0\0\0\0\0\0\0\1\0\0
kelhex-checksum-at \2\0\0\0\0\0\0\0\0\0\0\0\33\40\0
kelsrec-reversed \3\0\0\0\0\0\0\0\0\377\0\6\145\0\0
kelbin-lane \0\0\0\0\0\0\0\0\0\0\0\0\200\4\0
kelhex-lane-wide \6\0\0\1\0\0\0\0\0\0\0\0\200\22\0
kelvmem \0\0\0\0\0\0\0\0\0\0\0\0\0\0\1
kelvmem-wide \20\0\0\0\0\0\0\0\0\2\1\4\0\0\3
kelvmem-little16 \30\0\0\0\0\17\0\0\0\4\0\0\0\0\1
kelvmem-base-lines \4\0\1\0\0\0\0\0\0\0\3\100\0\0\11
kelvmem-skip-crlf \0\0\0\0\0\0\0\0\0\0\0\240\0\0\1
kelvmem-no-endian \20\0\0\0\0\0\0\0\0\1\0\0\0\0\5
kelcarray \1\0\0\0\0\0\0\0\0\0\0\0\0\0\1
kelcarray-static-symbol \1\0\0\0\0\0\0\0\0\0\0\0\0\0\7
kelcarray-keyword \1\0\0\0\0\0\0\0\0\0\0\0\0\0\45
kelcarray-fill-crc \1\0\0\0\0\0\0\0\0\377\0\6\1\0\1'

for description in "$root"/tests/fixtures/*.kmo "$root"/examples/*.kmo; do
  name=$(basename "$description" .kmo)
  object=$root/fuzz/corpus/reader/$name.o
  # Fixtures that only a kelmk test expects to be refused make no seed.
  if ! "$kelmk" "$description" "$object" 2>/dev/null; then
    echo "skipped $name" >&2
    continue
  fi
  # The large example would only slow the fuzzers down.
  if [ "$(wc -c <"$object")" -gt 16384 ]; then
    rm "$object"
    continue
  fi
  cp "$description" "$root/fuzz/corpus/kelmk/$name.kmo"
  cp "$object" "$root/fuzz/corpus/module/$name.o"
  cp "$object" "$root/fuzz/corpus/keldump/$name.o"
  printf "%s\n" "$trailers" | while read -r variant bytes; do
    { cat "$object"; printf "$bytes"; } >"$root/fuzz/corpus/convert/$name-$variant.bin"
  done
done

# name and text of each record file (printf escapes: \r\n for CR LF)
hex_seeds='sequential :0400000001020304F2\n:0400040005060708DE\n:00000001FF\n
gap :020100000102FA\n:020010000304E7\n:00000001FF\n
segment :020000021000EC\n:01001000AA45\n:02000002FFFFFE\n:01FFF000BB55\n:0400000300000000F9\n:00000001FF\n
linear :020000040801F1\n:02010000AABB98\n:0400000500001000E7\n:00000001FF\n
window :02FFFE000102FE\n:020000040001F9\n:020000000304F7\n:00000001FF\n
lower-crlf \r\n:020000040abc34\r\n\t \r\n:03ef0000abcdefa7\r\n:00000001ff\r\n
overlap-equal :0400000001020304F2\n:0400020003040506E8\n:00000001FF\n
overlap-differ :0400000001020304F2\n:02000100AABB98\n:00000001FF\n
end-only :00000001FF\n'
srec_seeds='sequential S0050000686929\nS10510000102E7\nS10510020304E1\nS5030002FA\nS9030000FC\n
s2-start S20612345601AAB2\nS8041234565F\n
s3-gap S306800000000178\nS306800000100267\nS604000002F9\nS705800000007A\n
lower-crlf \r\nS104abcdef94\r\n\t\r\nS9030000FC\r\n
overlap-equal S10500000102F7\nS10500010203F4\nS9030000FC\n
overlap-differ S1060000010203F3\nS1040001AA50\nS9030000FC\n
end-only S9030000FC\n'
printf "%s\n" "$hex_seeds" | while read -r name text; do
  printf "$text" >"$root/fuzz/corpus/hex_read/$name.hex"
done
printf "%s\n" "$srec_seeds" | while read -r name text; do
  printf "$text" >"$root/fuzz/corpus/srec_read/$name.srec"
done
