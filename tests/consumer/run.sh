#!/usr/bin/env bash
# Uses the installed package as another project would. Installs a build
# (default build/release) into a fresh prefix, then:
#   - builds tests/consumer with find_package(kelmo) and runs it on an example,
#     and builds number_user.cpp with nothing but pkg-config (use_installed.sh);
#   - runs the installed kelbin and kelcom on an example and compares their
#     images with those of the build tree.
# The Debian packages are made and checked by .ci/debian_packages.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
grep -qx "$prefix/bin/kelcom" "$build/install_manifest.txt"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
bash tests/consumer/use_installed.sh "$prefix" "$libdir"

"$prefix/bin/kelmk" examples/hello.kmo "$work/hello.o"
"$prefix/bin/kelbin" "$work/hello.o" "$work/hello.bin" >/dev/null
"$prefix/bin/kelcom" "$work/hello.o" "$work/hello.com" >/dev/null
"$build/tools/kelbin/kelbin" "$work/hello.o" "$work/tree.bin" >/dev/null
"$build/tools/kelbin/kelcom" "$work/hello.o" "$work/tree.com" >/dev/null
cmp "$work/hello.bin" "$work/tree.bin"
cmp "$work/hello.com" "$work/tree.com"
echo "installed kelbin and kelcom: $(stat -c %s "$work/hello.bin") and $(stat -c %s "$work/hello.com") bytes, as the build tree's"
