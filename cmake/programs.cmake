# The lists of the top CMakeLists.txt (KEL_PROGRAM_LINES, KEL_ALIAS_LINES)
# taken apart:
#   KEL_PROGRAMS     every program's name, in the lines' order
#   KEL_CONVERTERS   those with an extension
#   KEL_ALIASES      the other names
#   KEL_NAMES        every name a program answers to, each alias behind its
#                    program
#   KEL_EXTENSION_<name>     a converter's or alias's extension
#   KEL_PROGRAM_OF_<alias>   the program that answers to an alias
#   KEL_ALIASES_OF_<program> a program's other names (possibly none)
# and, for the scripts that run, install or compare every program, the same
# as bash arrays in build/<preset>/programs.sh (cmake/programs.sh.in).
set(KEL_PROGRAMS)
set(KEL_CONVERTERS)
set(KEL_ALIASES)
foreach(line ${KEL_PROGRAM_LINES})
  if(NOT line MATCHES "^([a-z0-9_]+)(:([a-z0-9]+))?$")
    message(FATAL_ERROR "KEL_PROGRAM_LINES: '${line}' is not NAME or NAME:EXTENSION")
  endif()
  set(program ${CMAKE_MATCH_1})
  list(APPEND KEL_PROGRAMS ${program})
  set(KEL_ALIASES_OF_${program})
  if(CMAKE_MATCH_3)
    list(APPEND KEL_CONVERTERS ${program})
    set(KEL_EXTENSION_${program} ${CMAKE_MATCH_3})
  endif()
endforeach()
foreach(line ${KEL_ALIAS_LINES})
  if(NOT line MATCHES "^([a-z0-9_]+)=([a-z0-9_]+):([a-z0-9]+)$" OR NOT CMAKE_MATCH_2 IN_LIST KEL_PROGRAMS)
    message(FATAL_ERROR "KEL_ALIAS_LINES: '${line}' is not ALIAS=PROGRAM:EXTENSION of a program of KEL_PROGRAM_LINES")
  endif()
  list(APPEND KEL_ALIASES ${CMAKE_MATCH_1})
  list(APPEND KEL_ALIASES_OF_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  set(KEL_PROGRAM_OF_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  set(KEL_EXTENSION_${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
endforeach()
set(KEL_NAMES)
foreach(program ${KEL_PROGRAMS})
  list(APPEND KEL_NAMES ${program} ${KEL_ALIASES_OF_${program}})
endforeach()

string(JOIN " " kel_sh_programs ${KEL_PROGRAMS})
string(JOIN " " kel_sh_converters ${KEL_CONVERTERS})
string(JOIN " " kel_sh_aliases ${KEL_ALIASES})
string(JOIN " " kel_sh_names ${KEL_NAMES})
set(kel_sh_program_of)
set(kel_sh_extensions)
foreach(name ${KEL_NAMES})
  if(DEFINED KEL_PROGRAM_OF_${name})
    list(APPEND kel_sh_program_of "[${name}]=${KEL_PROGRAM_OF_${name}}")
  endif()
  if(DEFINED KEL_EXTENSION_${name})
    list(APPEND kel_sh_extensions "[${name}]=${KEL_EXTENSION_${name}}")
  endif()
endforeach()
string(JOIN " " kel_sh_program_of ${kel_sh_program_of})
string(JOIN " " kel_sh_extensions ${kel_sh_extensions})
configure_file(${PROJECT_SOURCE_DIR}/cmake/programs.sh.in ${PROJECT_BINARY_DIR}/programs.sh @ONLY)
