# Bash completion for kelbin, kelcom, kelhex, kelsrec, kelvmem, kelcarray, kelmk and keldump.
#
# Installed as share/bash-completion/completions/kelbin, with the other
# names as links to it: bash-completion loads the file named after a command
# the first time that command is completed, and the file registers them all.
# Needs nothing from bash-completion itself, so it also works sourced alone.
#
# Options are offered only before the first file name, where the programs
# take them; an option's value (a number, or kelcarray's --symbol name) gets
# no proposals, but for --line-end's lf and crlf, --address-length's 2, 3
# and 4, --checksum's kinds, --checksum-endian's little and big,
# --reverse-bytes' 2, 4 and 8, --overlap's error and replace, and kelvmem's
# --word-width 1, 2, 4, 8 and 16 and --word-endian little and big;
# --add-hex and --add-srec take a file (the
# HEX or S-record files and folders, or any file when none matches), and
# --add-binary a file, with the @ADDRESS behind it typed by hand.
# A long option
# written with '=' and its value is one word. Input names
# are the objects (*.o; for kelmk the descriptions, *.kmo) and folders, or
# any file when none matches; output names are any file. kelmk also takes
# `-` for standard input or output.

# _kelmo_files CURRENT [PATTERN...]: COMPREPLY gets the files matching any
# PATTERN and the folders that start with the current word, or every such
# file if no file or folder matches. No PATTERN: every file.
_kelmo_files() {
  local cur=$1 pattern
  shift
  local IFS=$'\n'
  COMPREPLY=()
  if (($#)); then
    for pattern; do
      COMPREPLY+=($(compgen -f -X "!$pattern" -- "$cur"))
    done
    COMPREPLY+=($(compgen -d -- "$cur"))
  fi
  ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -f -- "$cur"))
}

# _kelmo_values OPTION: the values an option takes from a short list, or
# nothing for a number.
_kelmo_values() {
  case $1 in
    --line-end) echo "lf crlf" ;;
    --address-length) echo "2 3 4" ;;
    --checksum) echo "crc32 crc32-mpeg2 crc16-ccitt crc16-xmodem sum8" ;;
    --checksum-endian) echo "little big" ;;
    --reverse-bytes) echo "2 4 8" ;;
    --overlap) echo "error replace" ;;
    --word-width) echo "1 2 4 8 16" ;;
    --word-endian) echo "little big" ;;
  esac
}

# _kelmo_value OPTION CURRENT [PREFIX]: COMPREPLY gets the proposals for the
# value CURRENT of OPTION, each behind PREFIX (the option and '=' of a value
# written in the same word).
_kelmo_value() {
  local option=$1 cur=$2 prefix=${3-} i
  case $option in
    --add-hex) _kelmo_files "$cur" '*.hex' '*.ihex' '*.ihx' ;;
    --add-srec) _kelmo_files "$cur" '*.srec' '*.s19' '*.s28' '*.s37' '*.mot' ;;
    --add-binary)
      # The file's name, not its @ADDRESS.
      if [[ $cur == *@* ]]; then COMPREPLY=(); else _kelmo_files "$cur"; fi
      ;;
    *) COMPREPLY=($(compgen -W "$(_kelmo_values "$option")" -- "$cur")) ;;
  esac
  for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=$prefix${COMPREPLY[i]}; done
}

# The completion function of every program; $1 is the command's name as
# typed (a path included), as bash passes it.
_kelmo_complete() {
  local program=${1##*/}
  local cur=${COMP_WORDS[COMP_CWORD]}
  local options=() flags=() input_pattern='*.o' dash=
  local common=(-o -p --gap-fill --pad-to --max-size --checksum --checksum-at --checksum-endian --checksum-from
    --checksum-to --reverse-bytes --interleave --byte --interleave-width --add-binary --add-hex --add-srec --overlap)
  local common_flags=(-q --quiet --help --version)
  case $program in
    kelbin | kelcom) options=("${common[@]}" -b) flags=("${common_flags[@]}") ;;
    kelhex)
      options=("${common[@]}" --record-length --start --line-end)
      flags=("${common_flags[@]}" --linear --no-start --skip-gap)
      ;;
    kelsrec)
      options=("${common[@]}" --record-length --address-length --start --line-end)
      flags=("${common_flags[@]}" --no-start --skip-gap)
      ;;
    kelvmem)
      options=("${common[@]}" --word-width --word-endian --base --words-per-line --line-end)
      flags=("${common_flags[@]}" --skip-gap)
      ;;
    kelcarray) options=("${common[@]}" --symbol) flags=("${common_flags[@]}" --static) ;;
    keldump) options=(-o -p) flags=(--json --help --version) ;;
    kelmk) flags=(--help --version) input_pattern='*.kmo' dash=- ;;
  esac

  # Which file name the current word is (0: the input, 1: the output),
  # counting the words before it; an option and its value count as none.
  local i files=0 word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((files == 0)) && [[ " ${flags[*]} " == *" $word "* || ($word == --*=* &&
      " ${options[*]} " == *" ${word%%=*} "*) ]]; then
      continue
    fi
    if ((files == 0)) && [[ " ${options[*]} " == *" $word "* ]]; then
      # The option's value is the word after it.
      if ((i + 1 == COMP_CWORD)); then
        _kelmo_value "$word" "$cur"
        return 0
      fi
      ((i++))
      continue
    fi
    ((files++))
  done

  # keldump takes one file; the others an input and an output.
  local file_count=2
  [[ $program == keldump ]] && file_count=1
  COMPREPLY=()
  ((files < file_count)) || return 0
  if ((files == 0)) && [[ $cur == --*=* ]] && [[ " ${options[*]} " == *" ${cur%%=*} "* ]]; then
    _kelmo_value "${cur%%=*}" "${cur#*=}" "${cur%%=*}="
    return 0
  fi
  if [[ $cur == -* ]]; then
    local offered=()
    ((files == 0)) && offered=("${options[@]}" "${flags[@]}")
    [[ -n $dash ]] && offered+=("$dash")
    COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
    return 0
  fi
  if ((files == 0)); then
    _kelmo_files "$cur" "$input_pattern"
  else
    _kelmo_files "$cur"
  fi
}

complete -o filenames -F _kelmo_complete kelbin kelcom kelhex kelsrec kelvmem kelcarray kelmk keldump
