#!/usr/bin/env bash
# kelmo_add_images as another project uses it:
#   images.sh PREFIX LIBDIR [PROGRAMS_SH]
# with PREFIX the install prefix (/usr for the Debian packages), LIBDIR the
# library folder under it (lib/x86_64-linux-gnu) and PROGRAMS_SH the programs.sh of the installed build, whose names must be
# the package's programs and whose converters its formats. Builds
# tests/consumer/images with Ninja from a copy that holds an object made by
# the installed kelmk, and checks that:
#   - every program is an imported executable at PREFIX/bin/<name>;
#   - each image equals the output of its program run by hand with the
#     same options, and KELMO_IMAGES lists the images, as the checksums
#     found through it do;
#   - a second build does nothing, touching an object remakes its images
#     alone, and `ninja -t clean` removes them;
#   - a call with an unknown format or keyword, or without OBJECT or
#     FORMATS, is refused at configure time with a message that names it.
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$1
libdir=$2
list=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
build=$work/build
hand=$work/hand
# The projects enable no language, and CMake looks into a multiarch folder
# only for a project that has a compiler: they are given the package's
# folder, as such a project (or a cross-built one) is.
package=-Dkelmo_DIR=$prefix/$libdir/cmake/kelmo

cp -r tests/consumer/images "$src"
cp examples/hello.kmo "$src/"
"$prefix/bin/kelmk" "$src/hello.kmo" "$src/hello.o"
cmake -S "$src" -B "$build" -G Ninja "$package" >"$work/configure.log"

while read -r name location; do
  if [ "$location" != "$prefix/bin/$name" ] || [ ! -x "$location" ]; then
    echo "kelmo::$name is $location, not the installed $prefix/bin/$name" >&2
    exit 1
  fi
done <"$build/programs.txt"
if [ -n "$list" ]; then
  # shellcheck source=/dev/null
  source "$list"
  # shellcheck disable=SC2154  # kel_names and kel_extension are the list's
  printf '%s\n' "${kel_names[@]}" | diff - <(cut -d' ' -f1 "$build/programs.txt")
  for name in "${kel_names[@]}"; do
    [ -z "${kel_extension[$name]:-}" ] || echo "${name#kel} $name ${kel_extension[$name]}"
  done | diff - "$build/formats.txt"
fi
declare -A program_of extension_of
while read -r format program extension; do
  program_of[$format]=$program
  extension_of[$format]=$extension
done <"$build/formats.txt"

ninja -C "$build" >"$work/build.log"
# The options of tests/consumer/images/CMakeLists.txt: OPTIONS, then the
# format's own.
common=(-q -o 0x1000)
declare -A firmware_options=([bin]="-b 64" [hex]="--linear" [srec]="--address-length 3"
                             [vmem]="--word-width 4 --word-endian little --base 0x1000" [carray]="--static")
firmware_formats=(bin hex srec vmem carray)
mkdir "$hand"
expected_images=()
for format in "${firmware_formats[@]}"; do
  image=$build/images/firmware.${extension_of[$format]}
  expected_images+=("$image")
  grep -qF "Making the $format image images/firmware.${extension_of[$format]}" "$work/build.log"
  # shellcheck disable=SC2086  # the options are separate words
  "$prefix/bin/${program_of[$format]}" "${common[@]}" ${firmware_options[$format]} "$src/hello.o" \
    "$hand/${image##*/}"
  cmp "$hand/${image##*/}" "$image"
done
for format in "${!program_of[@]}"; do
  "$prefix/bin/${program_of[$format]}" -q "$build/made.o" "$hand/every.${extension_of[$format]}"
  cmp "$hand/every.${extension_of[$format]}" "$build/every.${extension_of[$format]}"
done
while read -r _ _ extension; do
  expected_images+=("$build/every.$extension")
done <"$build/formats.txt"
printf '%s\n' "${expected_images[@]}" | diff - "$build/images.txt"
sha256sum "${expected_images[@]:0:${#firmware_formats[@]}}" | diff - "$build/firmware.sha256"

ninja -C "$build" -n >"$work/again.log"
grep -qx 'ninja: no work to do.' "$work/again.log" || { cat "$work/again.log" >&2; exit 1; }
# Touched, the source folder's object remakes its five images (and their
# checksums), and the images of the object made by kelmk stay.
touch "$src/hello.o"
ninja -C "$build" >"$work/touched.log"
test "$(grep -c 'Making the [a-z]* image images/firmware\.' "$work/touched.log")" -eq ${#firmware_formats[@]}
! grep -q 'every\.' "$work/touched.log" || { cat "$work/touched.log" >&2; exit 1; }
# The description remakes the object and with it every format's image.
touch "$src/hello.kmo"
ninja -C "$build" >"$work/touched.log"
test "$(grep -c 'Making the [a-z]* image every\.' "$work/touched.log")" -eq ${#program_of[@]}
ninja -C "$build" -n | grep -qx 'ninja: no work to do.'
ninja -C "$build" -t clean >/dev/null
for image in "${expected_images[@]}" "$build/firmware.sha256" "$build/made.o"; do
  [ ! -e "$image" ] || { echo "ninja -t clean left $image" >&2; exit 1; }
done

# refused TEXT ARGUMENT...: kelmo_add_images(ARGUMENT...) stops the
# configuration with a message that holds TEXT (CMake folds long messages
# onto several lines).
refused() {
  local text=$1 arguments
  shift
  arguments=$(IFS=';' && echo "$*")
  if cmake -S tests/consumer/refused -B "$work/refused" -G Ninja "$package" \
       "-DKELMO_ARGUMENTS=$arguments" >"$work/refused.log" 2>&1; then
    echo "kelmo_add_images($*) was not refused" >&2
    exit 1
  fi
  tr -s ' \n' '  ' <"$work/refused.log" | grep -qF "$text" ||
    { echo "kelmo_add_images($*): no '$text' in" >&2; cat "$work/refused.log" >&2; exit 1; }
  rm -rf "$work/refused"
}
refused "kelmo_add_images(fw): unknown format 'elf' in FORMATS" fw OBJECT hello.o FORMATS hex elf
refused "kelmo_add_images(fw): OBJECT is missing" fw FORMATS hex
refused "kelmo_add_images(fw): OBJECT is given no value" fw FORMATS hex OBJECT
refused "kelmo_add_images(fw): FORMATS is missing" fw OBJECT hello.o
refused "kelmo_add_images(fw): unknown keyword 'OUTPUT_DIR'" fw OBJECT hello.o FORMATS hex OUTPUT_DIR out
refused "kelmo_add_images(fw): unknown keyword 'SIZE'" fw OBJECT hello.o SIZE 3 FORMATS hex
refused "kelmo_add_images(fw): unknown keyword 'HEXX_OPTIONS'" fw OBJECT hello.o FORMATS hex OPTIONS -q HEXX_OPTIONS --linear
refused "kelmo_add_images(fw): FORMATS names hex twice" fw OBJECT hello.o FORMATS hex bin hex
echo "kelmo_add_images: ${#expected_images[@]} images as the programs make them, remade when touched, cleaned; 8 wrong calls refused"
