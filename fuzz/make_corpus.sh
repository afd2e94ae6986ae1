#!/bin/sh
# Regenerates the object reader's seed corpus (fuzz/corpus/reader) from the
# text fixtures in tests/fixtures, so the seeds stay readable at their source.
#
# usage: fuzz/make_corpus.sh path/to/kelmk
set -eu
kelmk=${1:?usage: $0 path/to/kelmk}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz/corpus/reader
mkdir -p "$out"
rm -f "$out"/*.o
for description in "$root"/tests/fixtures/*.kmo; do
  name=$(basename "$description" .kmo)
  # Fixtures that only a kelmk test expects to be refused make no seed.
  "$kelmk" "$description" "$out/$name.o" || echo "skipped $name" >&2
done
