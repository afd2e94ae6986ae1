#!/usr/bin/env bash
# Uses the installed package as another project would. Installs a build
# (default build/release) into a fresh prefix, then:
#   - builds tests/consumer with find_package(kelmo) and runs it on an example;
#   - builds number_user.cpp with nothing but `pkg-config --cflags --libs kelmo`;
#   - runs the installed kelbin and kelcom on an example and compares their
#     images with those of the build tree;
#   - makes the Debian package with cpack and checks its fields and files.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
grep -qx "$prefix/bin/kelcom" "$build/install_manifest.txt"

cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
"$prefix/bin/kelmk" examples/hello.kmo "$work/hello.o"
"$work/consumer/consumer" "$work/hello.o" | tee "$work/consumer.out"
diff - "$work/consumer.out" <<'OUT'
segment 0 (text): 12 bytes
segment 1 (data): 16 bytes
OUT

PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046  # the flags are separate words
g++ -std=c++20 -Wall -Wextra -Werror tests/consumer/number_user.cpp $(pkg-config --cflags --libs kelmo) \
  -o "$work/number_user"
test "$("$work/number_user" 100h)" = 256

"$prefix/bin/kelbin" "$work/hello.o" "$work/hello.bin" >/dev/null
"$prefix/bin/kelcom" "$work/hello.o" "$work/hello.com" >/dev/null
"$build/tools/kelbin/kelbin" "$work/hello.o" "$work/tree.bin" >/dev/null
"$build/tools/kelbin/kelcom" "$work/hello.o" "$work/tree.com" >/dev/null
cmp "$work/hello.bin" "$work/tree.bin"
cmp "$work/hello.com" "$work/tree.com"
echo "installed kelbin and kelcom: $(stat -c %s "$work/hello.bin") and $(stat -c %s "$work/hello.com") bytes, as the build tree's"

(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$build"/kelmo_*.deb)
for field in Package Version Maintainer Section Description; do
  test -n "$(dpkg-deb -f "$deb" "$field")"
done
contents=$(dpkg-deb -c "$deb")
grep -q '/usr/bin/kelcom -> kelbin$' <<<"$contents"
grep -q '/usr/share/man/man1/kelcom.1 -> kelbin.1$' <<<"$contents"
grep -q '/usr/include/kelmo/objfile/reader.h$' <<<"$contents"
grep -q '/usr/lib/cmake/kelmo/kelmo-config.cmake$' <<<"$contents"
echo "package: $deb ($(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version), $(wc -l <<<"$contents") entries)"
