#!/usr/bin/env bash
# Every program's options, as its option table gives them (its --help, which
# prints the table's rows), must be the entries of its manual page's OPTIONS
# section and the options its completion proposes: each of them in both,
# and no other.
#   option_docs_test.sh [PROGRAMS]
#     PROGRAMS: a build's programs.sh (default: build/release's)
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
programs=${1:-$source_dir/build/release/programs.sh}
[ -f "$programs" ] || { echo "option_docs_test.sh: no list of programs at $programs; configure a build" >&2; exit 1; }
source "$programs"
build=$(dirname "$programs")
completion=$source_dir/tools/completion/kelmo.bash
failures=0 checks=0

# The options of --help's rows: the words of each row's name column that
# begin with '-', without a value behind '='.
table_options() {
  "$build/$(kel_path "$1")" --help | awk '/^  -/ {sub(/^  /, ""); sub(/  .*/, ""); print}' |
    sed 's/, /\n/g' | sed 's/[= ].*//' | grep '^-' | LC_ALL=C sort -u
}

# The entries of the page's OPTIONS section: the options on the line behind
# each .TP or .TQ ("--", which ends the options, is none of the table's).
page_options() {
  awk '/^\.SH /{inside = ($2 == "OPTIONS")} inside' "$source_dir/docs/$1.1" |
    awk 'entry {print; entry = 0} /^\.T[PQ]/{entry = 1}' |
    sed 's/\\-/-/g; s/"[^"]*"//g' | tr ' ' '\n' | grep '^-[-a-zA-Z]' | sed 's/[,=].*//' | grep -v -x -e -- |
    LC_ALL=C sort -u
}

# What the completion proposes for a word that is a lone '-', where an
# option may stand, but for "-" (standard input, a name) and "--" (the end
# of the options).
completion_options() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    COMP_WORDS=("$2" -)
    COMP_CWORD=1
    COMP_LINE="$2 -"
    COMP_POINT=${#COMP_LINE}
    _kelmo_complete "$2" - "$2"
    printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$1" | sed 's/=$//' | grep -v -x -e - -e -- |
    LC_ALL=C sort -u
}

check() {
  local what=$1 expected=$2 actual=$3
  checks=$((checks + 1))
  if [ "$expected" != "$actual" ]; then
    failures=$((failures + 1))
    echo "FAIL: $what"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /'
  fi
}

for name in "${kel_names[@]}"; do
  page=${kel_program_of[$name]:-$name}
  expected=$(table_options "$name")
  check "$name's manual page lists its options" "$expected" "$(page_options "$page")"
  check "$name's completion proposes its options" "$expected" "$(completion_options "$name")"
done
echo "option docs: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
