# Sourced by examples/run.sh, tests/run_all.sh and .ci/run: installs the
# Debian packages that a step needs and this machine lacks.
#
#   need_packages "${kel_program_packages[@]}"
#
# A word is a package, or package:command when a command on PATH is as good
# as the package (a cmake installed some other way will do). Installs with
# apt-get as root, or through sudo where there is one; elsewhere it names what
# is missing and fails.

# What building the programs takes.
kel_program_packages=(cmake:cmake ninja-build:ninja g++:g++)
# What the test suite takes: both builds (g++, and clang with its sanitizer
# runtimes), GoogleTest, three independent HEX readers (srecord's srec_cat,
# python3-intelhex and binutils' objcopy), setfacl for the ACLs a replaced
# file keeps, strace to slow or refuse a system call (signals, shortened
# inputs), jq for a query of keldump's JSON, and iverilog to read the memory
# files back with $readmemh.
kel_test_packages=("${kel_program_packages[@]}" clang:clang++ libclang-rt-14-dev libgtest-dev srecord:srec_cat
                   python3-intelhex binutils:objcopy acl:setfacl strace:strace jq:jq iverilog:iverilog)

need_packages() {
  local missing=() word package
  for word in "$@"; do
    package=${word%%:*}
    if [[ $word == *:* ]]; then
      command -v "${word#*:}" >/dev/null 2>&1 && continue
    elif [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]]; then
      continue
    fi
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  local as_root=()
  if ((EUID != 0)); then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      echo "missing: ${missing[*]}; as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing: ${missing[*]} (no apt-get on this machine: install them by hand)" >&2
    return 1
  fi
  echo "=== installing: ${missing[*]} ==="
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
