#!/usr/bin/env bash
# The Debian packages of a build (default build/release), as a user of
# Debian gets them:
#   - cpack makes kelmo-tools and libkelmo-dev; their fields and files are
#     checked, and lintian must print nothing for either (run as nobody,
#     since lintian warns about running as root);
#   - kelmo-tools holds every program of the build's list (programs.sh),
#     each with its page and its completion, and every alias as links;
#   - both are installed with dpkg; each installed converter (and alias)
#     converts an example as the build tree's does, the installed completion
#     is loaded the way bash-completion loads it for every name, and
#     tests/consumer is built against the installed libkelmo-dev
#     (use_installed.sh);
#   - both are removed with dpkg -r, which must leave none of their files
#     and no folder that no other package owns.
# Needs root (dpkg -i), lintian, dpkg-dev and bash-completion.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tree=$(cd "$build" && pwd)
source "$build/programs.sh"
work=$(mktemp -d)
chmod 755 "$work"
packages=(kelmo-tools libkelmo-dev)
trap 'dpkg -r "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

rm -f "$build"/*.deb
# Under umask 0022, as dpkg-buildpackage makes packages: cpack gives the
# .deb's own members the modes the umask leaves.
(cd "$build" && umask 0022 && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$build/${package}"_*.deb)
  debs+=("$deb")
  for field in Package Version Maintainer Section Description; do
    test -n "$(dpkg-deb -f "$deb" "$field")"
  done
  dpkg-deb -c "$deb" >"$work/$package.contents"
  grep -q "/usr/share/doc/$package/copyright$" "$work/$package.contents"
  grep -q "/usr/share/doc/$package/changelog.gz$" "$work/$package.contents"
  echo "package: $deb ($(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version), $(wc -l <"$work/$package.contents") entries)"
done
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
# contains PATTERN: the line of kelmo-tools' contents that ends in PATTERN
# (an extended regular expression) is there.
contains() {
  grep -Eq "$1\$" "$work/kelmo-tools.contents" || { echo "kelmo-tools holds no $1" >&2; exit 1; }
}
contains ' \./usr/share/bash-completion/completions/kelbin'
for name in "${kel_names[@]}"; do
  if [ -n "${kel_program_of[$name]:-}" ]; then
    contains "/usr/bin/$name -> ${kel_program_of[$name]}"
    contains "/usr/share/man/man1/$name\.1\.gz -> ${kel_program_of[$name]}\.1\.gz"
  else
    contains " \./usr/bin/$name"
    contains " \./usr/share/man/man1/$name\.1\.gz"
  fi
  [ "$name" = kelbin ] || contains "/usr/share/bash-completion/completions/$name -> kelbin"
done
grep -q '/usr/include/kelmo/objfile/reader.h$' "$work/libkelmo-dev.contents"
grep -q "/usr/$libdir/cmake/kelmo/kelmo-config.cmake$" "$work/libkelmo-dev.contents"
grep -q "/usr/$libdir/pkgconfig/kelmo.pc$" "$work/libkelmo-dev.contents"

echo "=== lintian ==="
cp "${debs[@]}" "$work/"
(cd "$work" && runuser -u nobody -- env HOME="$work" lintian ./*.deb) | tee "$work/lintian.out"
test "${PIPESTATUS[0]}" -eq 0
test ! -s "$work/lintian.out"
echo "lintian: nothing to report on ${packages[*]}"

echo "=== installed packages ==="
dpkg -i "${debs[@]}" >"$work/dpkg.log"
for package in "${packages[@]}"; do dpkg -L "$package" >"$work/$package.files"; done
/usr/bin/kelmk examples/hello.kmo "$work/hello.o"
# Every converter and alias (the names with an extension), installed and
# in the build tree: the same output name on both sides, each side in its
# own folder, since kelcarray names its array after the output.
mkdir "$work/installed" "$work/tree"
for name in "${kel_names[@]}"; do
  [ -n "${kel_extension[$name]:-}" ] || continue
  output=hello.${kel_extension[$name]}
  (cd "$work/installed" && "/usr/bin/$name" ../hello.o "$output") >"$work/installed.out"
  (cd "$work/tree" && "$tree/$(kel_path "$name")" ../hello.o "$output") >"$work/tree.out"
  cmp "$work/installed/$output" "$work/tree/$output"
  diff "$work/tree.out" "$work/installed.out"
  echo "installed $name: $output of $(stat -c %s "$work/installed/$output") bytes, as the build tree's"
done
bash tests/completion_test.sh /usr/share/bash-completion/completions/kelbin "$build/programs.sh"
# bash-completion finds a program's completion by the program's name.
for name in "${kel_names[@]}"; do
  test "$(bash --norc --noprofile -c 'source /usr/share/bash-completion/bash_completion
    __load_completion "$1" && complete -p "$1"' completion "$name")" = "complete -o filenames -F _kelmo_complete $name"
done
bash tests/consumer/use_installed.sh /usr "$libdir"

echo "=== removed packages ==="
dpkg -r "${packages[@]}" >>"$work/dpkg.log"
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)
  [ "$status" = not-installed ] || { echo "$package is still $status after dpkg -r" >&2; exit 1; }
  while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder other packages share (/usr/share/doc) stays, as it should.
    if [ ! -d "$path" ] || [ -L "$path" ] || ! dpkg -S "$path" >/dev/null 2>&1; then
      echo "left behind by dpkg -r $package: $path" >&2
      exit 1
    fi
  done <"$work/$package.files"
done
echo "dpkg -r ${packages[*]}: nothing left behind"
