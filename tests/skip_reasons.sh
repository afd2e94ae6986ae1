# Sourced by tests/run_all.sh and .ci/run_arm64.sh.
# The reason a skipped test gave (the line behind "Skipped" in its output),
# one "name: reason" line per skipped test of the last run in build/$1.
skip_reasons() {
  local last=build/$1/Testing/Temporary/LastTest.log
  [ -f "$last" ] || return 0
  awk '/^\[ RUN      \] / { test = $4 }
       / Skipped$/ { getline reason; if (reason ~ /^\[  SKIPPED \]/) reason = "(no reason given)"
                     print "  skipped " test ": " reason }' "$last"
}
