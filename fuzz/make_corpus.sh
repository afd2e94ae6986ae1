#!/bin/sh
# Regenerates the fuzz targets' seed corpora from the text fixtures in
# tests/fixtures and the examples, so the seeds stay readable at their source:
#   fuzz/corpus/reader, fuzz/corpus/module, fuzz/corpus/keldump: the objects
#   themselves;
#   fuzz/corpus/convert: each object followed by a few 14-byte trailers that
#   choose the program and its options (see fuzz_convert.cpp);
#   fuzz/corpus/kelmk: the descriptions themselves.
#
# usage: fuzz/make_corpus.sh path/to/kelmk
set -eu
kelmk=${1:?usage: $0 path/to/kelmk}
root=$(cd "$(dirname "$0")/.." && pwd)
for target in reader module keldump convert kelmk; do
  mkdir -p "$root/fuzz/corpus/$target"
  rm -f "$root/fuzz/corpus/$target"/*
done

# name and trailer bytes (octal escapes for printf)
trailers='kelbin \0\0\0\0\0\0\0\0\0\0\0\0\0\0
kelcom \1\0\0\0\0\0\0\0\0\0\0\0\0\0
kelhex-origin \16\0\1\0\0\0\0\0\0\0\0\0\0\0
kelbin-tail \20\0\0\0\0\0\0\0\0\0\1\0\0\0
kelhex-top \6\0\0\376\377\0\0\0\0\0\0\0\0\0
kelbin-badalign \110\0\0\0\0\0\0\0\0\0\0\0\0\0
kelbin-fill \0\0\0\0\0\0\0\0\0\377\1\6\0\0
kelhex-linear \2\0\0\0\0\0\0\0\0\377\40\336\0\0
kelsrec \3\0\0\0\0\0\0\0\0\0\0\0\0\0
kelsrec-top \7\0\0\376\377\0\0\0\0\0\0\0\0\0
kelsrec-s3 \23\0\0\0\0\0\0\0\0\4\0\0\0\0
kelsrec-records \23\0\0\0\0\0\0\0\0\3\372\340\0\0
kelsrec-badlength \123\0\0\0\0\0\0\0\0\1\0\0\0\0
kelbin-crc32 \0\0\0\0\0\0\0\0\0\0\0\0\1\0
kelhex-checksum-at \2\0\0\0\0\0\0\0\0\0\0\0\33\40
kelsrec-reversed \3\0\0\0\0\0\0\0\0\377\0\6\145\0
kelbin-lane \0\0\0\0\0\0\0\0\0\0\0\0\200\4
kelhex-lane-wide \6\0\0\1\0\0\0\0\0\0\0\0\200\22'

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
