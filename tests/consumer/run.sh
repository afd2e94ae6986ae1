#!/usr/bin/env bash
# Uses the installed package as another project would. Installs a build
# (default build/release) into a fresh prefix, then:
#   - builds tests/consumer with find_package(kelmo) and runs it on an example,
#     builds number_user.cpp with nothing but pkg-config, and makes images
#     with kelmo_add_images, whose programs and formats must be those of the
#     build's list (use_installed.sh, images.sh);
#   - finds every name of the build's list (programs.sh) installed, and runs
#     each installed converter and alias on an example, comparing its output
#     with that of the build tree's.
# The Debian packages are made and checked by .ci/debian_packages.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
tree=$(cd "$build" && pwd)
source "$build/programs.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for name in "${kel_names[@]}"; do
  grep -qx "$prefix/bin/$name" "$build/install_manifest.txt" || { echo "$name is not installed" >&2; exit 1; }
done
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
bash tests/consumer/use_installed.sh "$prefix" "$libdir" "$build/programs.sh"

"$prefix/bin/kelmk" examples/hello.kmo "$work/hello.o"
# The same output name on both sides, each side in its own folder, since
# kelcarray names its array after the output.
mkdir "$work/installed" "$work/tree"
sizes=
for name in "${kel_names[@]}"; do
  [ -n "${kel_extension[$name]:-}" ] || continue
  output=hello.${kel_extension[$name]}
  (cd "$work/installed" && "$prefix/bin/$name" ../hello.o "$output" >/dev/null)
  (cd "$work/tree" && "$tree/$(kel_path "$name")" ../hello.o "$output" >/dev/null)
  cmp "$work/installed/$output" "$work/tree/$output"
  sizes+="${sizes:+, }$name $(stat -c %s "$work/installed/$output")"
done
echo "installed: the ${#kel_names[@]} names of the list; the converters' outputs as the build tree's (bytes: $sizes)"
