#!/usr/bin/env bash
# Uses an installed kelmo as another project would:
#   use_installed.sh PREFIX LIBDIR [PROGRAMS_SH]
# with PREFIX the install prefix (/usr for the Debian packages) and LIBDIR
# the library folder under it (lib/x86_64-linux-gnu). Makes an example
# object with the installed kelmk, builds tests/consumer with
# find_package(kelmo) and runs it on that object, builds number_user.cpp
# with nothing but `pkg-config --cflags --libs kelmo`, and makes images with
# kelmo_add_images (images.sh, which holds the package's programs to the
# build's list PROGRAMS_SH where it is given).
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix=$1
libdir=$2
programs_sh=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S tests/consumer -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log"
cmake --build "$work/consumer" >>"$work/consumer.log"
"$prefix/bin/kelmk" examples/hello.kmo "$work/hello.o"
"$work/consumer/consumer" "$work/hello.o" | tee "$work/consumer.out"
diff - "$work/consumer.out" <<'OUT'
segment 0 (text): 12 bytes
segment 1 (data): 16 bytes
OUT

PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046  # the flags are separate words
g++ -std=c++20 -Wall -Wextra -Werror tests/consumer/number_user.cpp $(pkg-config --cflags --libs kelmo) \
  -o "$work/number_user"
test "$("$work/number_user" 100h)" = 256
echo "consumer and pkg-config user built against $prefix"
bash tests/consumer/images.sh "$prefix" "$libdir" ${programs_sh:+"$programs_sh"}
