#!/usr/bin/env bash
# Two builds of the commit checked out (HEAD) give the same bytes: the
# programs preset is built in two clones, in folders of different names and
# depths, the second under another umask, time zone and locale, and each
# makes its Debian packages (under umask 0022); the programs (every name of
# the build's programs.sh, aliases included), the static libraries and both
# packages must be identical (cmp). The packages' dates come from the
# commit's date in both (SOURCE_DATE_EPOCH unset).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build/repro
commit=$(git rev-parse HEAD)
rm -rf "$root"
mkdir -p "$root"
unset SOURCE_DATE_EPOCH

# build_in FOLDER: a clone of the commit in FOLDER, its programs preset
# built and packaged. cpack gives the members of a .deb (the ar archive
# around control and data) the modes its umask leaves, so it runs under
# 0022, as dpkg-buildpackage runs every Debian build; the files inside the
# packages keep their modes under any umask.
build_in() {
  local folder=$1
  git clone -q --shared --no-checkout . "$folder"
  git -C "$folder" checkout -q "$commit"
  (cd "$folder" && cmake --preset programs >/dev/null && cmake --build --preset programs >/dev/null &&
   cd build/programs && umask 0022 && cpack -G DEB >/dev/null)
}

first=$root/a
second=$root/second-folder/deeper/b
build_in "$first"
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build_in "$second")

source "$first/build/programs/programs.sh"
files=()
for name in "${kel_names[@]}"; do files+=("$(kel_path "$name")"); done
# The packages' names as patterns, each to match one file in the build.
files+=(lib/support/libkelmo_support.a lib/objfile/libkelmo_objfile.a lib/module/libkelmo_module.a
        'kelmo-tools_*.deb' 'libkelmo-dev_*.deb')
compared=0 different=0
for file in "${files[@]}"; do
  for path in "$first"/build/programs/$file; do
    relative=${path#"$first"/}
    compared=$((compared + 1))
    if cmp "$path" "$second/$relative"; then
      echo "same: $relative ($(stat -L -c %s "$path") bytes)"
    else
      different=$((different + 1))
    fi
  done
done
echo "reproducible: $compared files compared, $different different"
[ "$compared" -eq "${#files[@]}" ] && [ "$different" -eq 0 ]
