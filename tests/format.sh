#!/usr/bin/env bash
# Checks that every C++ file of lib/, tools/, tests/, fuzz/ and bench/ is as
# clang-format 14 leaves it with the project's .clang-format; names each file
# that is not and ends with status 1. To format them: tests/format.sh --fix.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(git ls-files 'lib/*.cpp' 'lib/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h')
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
"$format" --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files as clang-format leaves them"
