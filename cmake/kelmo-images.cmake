# kelmo_add_images(<name> OBJECT <file> FORMATS <format>...
#                  [OPTIONS <word>...] [<FORMAT>_OPTIONS <word>...]
#                  [OUTPUT_DIRECTORY <dir>] [ALL])
#
# The images of one object, one for each format: <dir>/<name>.<extension>,
# made at build time by the format's program (bin by kelbin, com by kelcom,
# hex by kelhex, ...: KELMO_IMAGE_FORMATS lists them) as
#   <program> <OPTIONS...> <<FORMAT>_OPTIONS...> <object> <image>
# and the custom target <name> (in ALL with ALL) that makes them, whose
# property KELMO_IMAGES holds their full paths for a later step. OPTIONS go
# to every program, HEX_OPTIONS to kelhex alone, VMEM_OPTIONS to kelvmem
# alone, and so on for every format. The words are passed as given: the
# programs print the placement unless the caller adds -q. A relative OBJECT
# is taken from CMAKE_CURRENT_SOURCE_DIR, a relative OUTPUT_DIRECTORY (by
# default CMAKE_CURRENT_BINARY_DIR) from CMAKE_CURRENT_BINARY_DIR. An image
# is made again when its object or its program changes.
#
# Included by kelmo-config.cmake, which sets KELMO_IMAGE_FORMATS and the
# KELMO_IMAGE_PROGRAM_<format> and KELMO_IMAGE_EXTENSION_<format> of each
# from the installed build's list of programs, so that a program added
# there is a format here.
function(kelmo_add_images name)
  set(where "kelmo_add_images(${name})")
  set(format_keywords)
  foreach(format IN LISTS KELMO_IMAGE_FORMATS)
    string(TOUPPER "${format}_OPTIONS" keyword)
    list(APPEND format_keywords ${keyword})
  endforeach()
  set(keywords OBJECT FORMATS OPTIONS ${format_keywords} OUTPUT_DIRECTORY ALL)
  list(JOIN format_keywords ", " format_keywords_text)
  list(JOIN KELMO_IMAGE_FORMATS " " formats_text)
  set(keywords_text "OBJECT, FORMATS, OPTIONS, ${format_keywords_text}, OUTPUT_DIRECTORY and ALL")

  if(name STREQUAL "" OR name IN_LIST keywords)
    message(FATAL_ERROR "kelmo_add_images: the first argument is the name of the target, not '${name}'")
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "OBJECT;OUTPUT_DIRECTORY" "FORMATS;OPTIONS;${format_keywords}")
  # A word that cmake_parse_arguments could give to no keyword is a keyword
  # misspelt (OUTPUT_DIR) or a second value of a one-value keyword.
  if(DEFINED arg_UNPARSED_ARGUMENTS)
    list(GET arg_UNPARSED_ARGUMENTS 0 word)
    message(FATAL_ERROR "${where}: unknown keyword '${word}': the keywords are ${keywords_text}")
  endif()
  # A misspelt format's keyword (HEXX_OPTIONS) behind a list of options
  # would be taken as one more option; no option of the programs looks so.
  foreach(keyword OPTIONS ${format_keywords})
    foreach(word IN LISTS arg_${keyword})
      if(word MATCHES "^[A-Z][A-Z0-9_]*_OPTIONS$")
        message(FATAL_ERROR "${where}: unknown keyword '${word}' among the words of ${keyword}: "
                            "the formats' keywords are ${format_keywords_text}")
      endif()
    endforeach()
  endforeach()
  foreach(keyword OBJECT OUTPUT_DIRECTORY)
    if(keyword IN_LIST arg_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "${where}: ${keyword} is given no value")
    endif()
  endforeach()
  if("${arg_OBJECT}" STREQUAL "")
    message(FATAL_ERROR "${where}: OBJECT is missing: the object file to convert")
  endif()
  if("${arg_FORMATS}" STREQUAL "")
    message(FATAL_ERROR "${where}: FORMATS is missing: one or more of ${formats_text}")
  endif()
  set(formats)
  foreach(format IN LISTS arg_FORMATS)
    if(format MATCHES "^[A-Z][A-Z0-9_]*$")
      # The formats are lower case: this is a keyword misspelt behind them.
      message(FATAL_ERROR "${where}: unknown keyword '${format}' among the FORMATS: the keywords are ${keywords_text}")
    elseif(NOT format IN_LIST KELMO_IMAGE_FORMATS)
      message(FATAL_ERROR "${where}: unknown format '${format}' in FORMATS: the formats are ${formats_text}")
    elseif(format IN_LIST formats)
      message(FATAL_ERROR "${where}: FORMATS names ${format} twice")
    endif()
    list(APPEND formats ${format})
  endforeach()
  foreach(format IN LISTS KELMO_IMAGE_FORMATS)
    string(TOUPPER "${format}_OPTIONS" keyword)
    if((DEFINED arg_${keyword} OR keyword IN_LIST arg_KEYWORDS_MISSING_VALUES) AND NOT format IN_LIST formats)
      message(AUTHOR_WARNING "${where}: ${keyword} is given, but ${format} is not among the FORMATS")
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_OBJECT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE object)
  set(directory "${CMAKE_CURRENT_BINARY_DIR}")
  if(DEFINED arg_OUTPUT_DIRECTORY)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT_DIRECTORY BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
               OUTPUT_VARIABLE directory)
  endif()
  string(REGEX REPLACE "(.)/$" "\\1" directory "${directory}")
  # The programs write into the folder; they do not make it.
  file(MAKE_DIRECTORY "${directory}")

  set(images)
  foreach(format IN LISTS formats)
    set(program ${KELMO_IMAGE_PROGRAM_${format}})
    # Told now rather than as a missing file in the middle of a build.
    get_target_property(location kelmo::${program} IMPORTED_LOCATION)
    if(NOT EXISTS "${location}")
      message(FATAL_ERROR "${where}: ${program}, which makes the ${format} image, is not installed: "
                          "no ${location} (in Debian it comes with kelmo-tools)")
    endif()
    set(image "${directory}/${name}.${KELMO_IMAGE_EXTENSION_${format}}")
    string(TOUPPER "${format}_OPTIONS" keyword)
    cmake_path(RELATIVE_PATH image BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE shown)
    if(shown MATCHES "^\\.\\./")
      set(shown "${image}")
    endif()
    add_custom_command(OUTPUT "${image}"
      COMMAND kelmo::${program} ${arg_OPTIONS} ${arg_${keyword}} "${object}" "${image}"
      DEPENDS "${object}" kelmo::${program}
      COMMENT "Making the ${format} image ${shown}"
      VERBATIM)
    list(APPEND images "${image}")
  endforeach()

  set(all)
  if(arg_ALL)
    set(all ALL)
  endif()
  add_custom_target(${name} ${all} DEPENDS ${images})
  set_property(TARGET ${name} PROPERTY KELMO_IMAGES ${images})
endfunction()
