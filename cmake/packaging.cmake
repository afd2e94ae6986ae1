# What `cmake --install` puts in place, and the two Debian packages made
# from it (`cpack -G DEB` in the build directory), split as Debian splits
# such projects:
#   kelmo-tools
#     bin/            the programs (KEL_PROGRAMS), and kelcom, a link to kelbin
#                     (KEL_ALIASES)
#     share/man/man1/ the programs' pages, compressed; kelcom.1.gz a link
#     share/bash-completion/completions/ kelbin, and links to it for the
#                     other names
#     share/doc/      copyright, changelog.gz, the README, kelmk.md and objects.md
#   libkelmo-dev
#     lib/<multiarch>/ the static libraries libkelmo_{support,objfile,module}.a,
#                     the CMake package (find_package(kelmo) -> kelmo::support,
#                     kelmo::objfile, kelmo::module, the programs kelmo::kelbin,
#                     ... and kelmo_add_images) and kelmo.pc
#     include/kelmo/  the libraries' headers in their folders, so that a user
#                     writes #include <kelmo/objfile/reader.h>
#     share/doc/      copyright, changelog.gz
# The libraries go to the multiarch folder (lib/x86_64-linux-gnu) wherever
# the compiler names one, as Debian's own packages do, for every prefix: a
# .pc file there is found by the target's pkg-config in a cross-build too.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)
# Folders are made 0755 whatever the umask of the build, so that the
# packages do not depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(KEL_PACKAGE_tools kelmo-tools)
set(KEL_PACKAGE_dev libkelmo-dev)
# A contact that dpkg and lintian accept; a distribution that ships the
# packages sets its own.
set(KEL_PACKAGE_MAINTAINER "The kelmo authors <kelmo@example.org>" CACHE STRING
    "Maintainer field of the Debian packages: name <address>")

# Programs. The link of each alias (kelcom) made beside its program is
# installed as a file of its own, so that it is listed in
# install_manifest.txt and removed with the rest.
install(TARGETS ${KEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
foreach(alias ${KEL_ALIASES})
  install(FILES $<TARGET_FILE_DIR:${KEL_PROGRAM_OF_${alias}}>/${alias} DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT tools)
endforeach()

# Manual pages: every page in docs/, compressed (gzip -n: no name or time
# in the file, so that two builds give the same bytes), and each alias's
# (kelcom.1.gz) as a link to its program's. A program without its page is
# told here; its package would not pass lintian (.ci/debian_packages.sh).
file(GLOB kel_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
foreach(program ${KEL_PROGRAMS})
  if(NOT ${PROJECT_SOURCE_DIR}/docs/${program}.1 IN_LIST kel_man_sources)
    message(WARNING "docs/${program}.1 is missing: ${program} is installed without its manual page")
  endif()
endforeach()
set(kel_man_pages)
foreach(page ${kel_man_sources})
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${name}.gz
    COMMAND gzip -9 -n -c ${page} > ${PROJECT_BINARY_DIR}/man/${name}.gz
    DEPENDS ${page} VERBATIM)
  list(APPEND kel_man_pages ${PROJECT_BINARY_DIR}/man/${name}.gz)
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
set(kel_man_links)
foreach(alias ${KEL_ALIASES})
  file(CREATE_LINK ${KEL_PROGRAM_OF_${alias}}.1.gz ${PROJECT_BINARY_DIR}/man/${alias}.1.gz SYMBOLIC)
  list(APPEND kel_man_links ${PROJECT_BINARY_DIR}/man/${alias}.1.gz)
endforeach()
install(FILES ${kel_man_pages} ${kel_man_links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES LICENSE README.md docs/kelmk.md docs/objects.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)

# Bash completion: one file, named after kelbin, and a link to it under each
# other name a program answers to, since bash-completion loads a command's
# completion from the file of the command's name when it is first asked for.
set(kel_completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES tools/completion/kelmo.bash DESTINATION ${kel_completion_dir} RENAME kelbin COMPONENT tools)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/completion)
set(kel_completed_names ${KEL_NAMES})
list(REMOVE_ITEM kel_completed_names kelbin)
foreach(program ${kel_completed_names})
  file(CREATE_LINK kelbin ${PROJECT_BINARY_DIR}/completion/${program} SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/completion/${program} DESTINATION ${kel_completion_dir} COMPONENT tools)
endforeach()

# What Debian asks of every package: the machine-readable copyright, the
# changelog (compressed the same reproducible way as the pages), and for the
# programs the note why lintian's complaint about static linking is wrong
# here.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
add_custom_target(kel_compressed_docs ALL DEPENDS ${kel_man_pages} ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(component tools dev)
  set(package ${KEL_PACKAGE_${component}})
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES cmake/debian/kelmo-tools.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME kelmo-tools COMPONENT tools)

# Libraries. Their own sources include each other as "objfile/reader.h", so
# the installed headers keep working with include/kelmo on the search path
# beside include (which serves <kelmo/objfile/reader.h>).
foreach(library support objfile module)
  set_target_properties(kel_${library} PROPERTIES EXPORT_NAME ${library} OUTPUT_NAME kelmo_${library})
  install(DIRECTORY lib/${library} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelmo COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(TARGETS kel_support kel_objfile kel_module EXPORT kelmo-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/kelmo)

set(kel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelmo)
install(EXPORT kelmo-targets NAMESPACE kelmo:: DESTINATION ${kel_cmake_dir} COMPONENT dev)
# The package also names the programs (kelmo::kelbin, ...) and their image
# formats for kelmo_add_images (cmake/kelmo-images.cmake): the list is
# written into the config file here, so that a program added to
# KEL_PROGRAM_LINES is a target and, a converter, a format of the installed
# package with no other change. A format is the program's name without "kel".
set(kel_config_programs ${KEL_NAMES})
set(kel_config_formats)
set(kel_config_format_variables)
foreach(name ${KEL_NAMES})
  if(DEFINED KEL_EXTENSION_${name})
    string(REGEX REPLACE "^kel" "" format ${name})
    list(APPEND kel_config_formats ${format})
    string(APPEND kel_config_format_variables
      "set(KELMO_IMAGE_PROGRAM_${format} ${name})\n"
      "set(KELMO_IMAGE_EXTENSION_${format} ${KEL_EXTENSION_${name}})\n")
  endif()
endforeach()
string(JOIN " " kel_config_programs ${kel_config_programs})
string(JOIN " " kel_config_formats ${kel_config_formats})
configure_package_config_file(cmake/kelmo-config.cmake.in ${PROJECT_BINARY_DIR}/kelmo-config.cmake
  INSTALL_DESTINATION ${kel_cmake_dir} PATH_VARS CMAKE_INSTALL_BINDIR)
# Before 1.0 a minor version may change the interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelmo-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelmo-config.cmake ${PROJECT_BINARY_DIR}/kelmo-config-version.cmake
              cmake/kelmo-images.cmake
        DESTINATION ${kel_cmake_dir} COMPONENT dev)

# kelmo.pc finds the prefix from its own place, so that it stays right for
# `cmake --install --prefix` and for the Debian package alike.
set(kel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH kel_pc_to_prefix /${kel_pc_dir} /)
string(REGEX REPLACE "/$" "" kel_pc_to_prefix "${kel_pc_to_prefix}")
configure_file(cmake/kelmo.pc.in ${PROJECT_BINARY_DIR}/kelmo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelmo.pc DESTINATION ${kel_pc_dir} COMPONENT dev)

# The Debian packages, one per component.
set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VENDOR "The kelmo authors")
set(CPACK_PACKAGE_CONTACT "${KEL_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${KEL_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION}
The programs kelbin (also kelcom) for flat binary and DOS COM images,
kelhex for Intel HEX, kelsrec for Motorola S-records, kelvmem for Verilog
memory files, kelcarray for C source files that hold the image as an array,
kelmk, which makes an object from a readable text description, and keldump,
which prints an object as that text.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KEL_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "KELMO v2 object files: reader, writer and module loader
Static libraries that read and write KELMO v2 objects and load, place and
relocate them, with their headers, a CMake package (kelmo) and kelmo.pc.")
# Stripped programs: a package carries no symbols that nobody reads.
set(CPACK_STRIP_FILES ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
# A dynamically linked build (KEL_STATIC=OFF) depends on the C and C++
# runtimes; dpkg-shlibdeps (dpkg-dev) gives their exact versions where it is
# installed. The static programs depend on nothing.
if(NOT KEL_STATIC)
  find_program(KEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(KEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()
# The packages' dates (the time of every file in them) come from
# SOURCE_DATE_EPOCH, which cpack reads when it runs; unset, it is taken from
# the date of the commit built (cmake/cpack-project.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_KEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
