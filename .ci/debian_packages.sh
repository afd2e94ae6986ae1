#!/usr/bin/env bash
# The Debian packages of a build (default build/release), as a user of
# Debian gets them:
#   - cpack makes kelmo-tools and libkelmo-dev; their fields and files are
#     checked, and lintian must print nothing for either (run as nobody,
#     since lintian warns about running as root);
#   - both are installed with dpkg; the installed kelbin converts an example
#     as the build tree's does, the installed completion is loaded the way
#     bash-completion loads it, and tests/consumer is built against the
#     installed libkelmo-dev (use_installed.sh);
#   - both are removed with dpkg -r, which must leave none of their files
#     and no folder that no other package owns.
# Needs root (dpkg -i), lintian, dpkg-dev and bash-completion.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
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
grep -q '/usr/bin/kelcom -> kelbin$' "$work/kelmo-tools.contents"
grep -q '/usr/share/man/man1/kelcom.1.gz -> kelbin.1.gz$' "$work/kelmo-tools.contents"
grep -q '/usr/share/bash-completion/completions/kelhex -> kelbin$' "$work/kelmo-tools.contents"
grep -q '/usr/share/bash-completion/completions/kelsrec -> kelbin$' "$work/kelmo-tools.contents"
grep -q '/usr/bin/kelsrec$' "$work/kelmo-tools.contents"
grep -q '/usr/share/man/man1/kelsrec.1.gz$' "$work/kelmo-tools.contents"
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
/usr/bin/kelbin "$work/hello.o" "$work/hello.bin" | tee "$work/installed.out"
"$build/tools/kelbin/kelbin" "$work/hello.o" "$work/tree.bin" >"$work/tree.out"
cmp "$work/hello.bin" "$work/tree.bin"
diff "$work/tree.out" "$work/installed.out"
/usr/bin/kelsrec -q "$work/hello.o" "$work/hello.s19"
"$build/tools/kelsrec/kelsrec" -q "$work/hello.o" "$work/tree.s19"
cmp "$work/hello.s19" "$work/tree.s19"
bash tests/completion_test.sh /usr/share/bash-completion/completions/kelbin
# bash-completion finds a program's completion by the program's name.
test "$(bash --norc --noprofile -c 'source /usr/share/bash-completion/bash_completion
  __load_completion kelmk && complete -p kelmk')" = "complete -o filenames -F _kelmo_complete kelmk"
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
