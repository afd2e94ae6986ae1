# What `cmake --install` puts in place, and the Debian package made from it
# (`cpack -G DEB` in the build directory):
#   bin/            kelbin, kelcom (a link to kelbin), kelhex, kelmk, keldump
#   share/man/man1/ the programs' pages, kelcom.1 a link to kelbin.1
#   lib/            the static libraries libkelmo_{support,objfile,module}.a,
#                   the CMake package (find_package(kelmo) -> kelmo::support,
#                   kelmo::objfile, kelmo::module) and kelmo.pc
#   include/kelmo/  the libraries' headers in their folders, so that a user
#                   writes #include <kelmo/objfile/reader.h>
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Programs. The kelcom link made beside kelbin is installed as a file of its
# own, so that it is listed in install_manifest.txt and removed with the rest.
install(TARGETS kelbin kelhex kelmk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET keldump)
  install(TARGETS keldump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES $<TARGET_FILE_DIR:kelbin>/kelcom DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: every page in docs/, and kelcom.1 as a link to kelbin.1.
file(GLOB kel_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
file(CREATE_LINK kelbin.1 ${PROJECT_BINARY_DIR}/kelcom.1 SYMBOLIC)
install(FILES ${kel_man_pages} ${PROJECT_BINARY_DIR}/kelcom.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE README.md docs/kelmk.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Libraries. Their own sources include each other as "objfile/reader.h", so
# the installed headers keep working with include/kelmo on the search path
# beside include (which serves <kelmo/objfile/reader.h>).
foreach(library support objfile module)
  set_target_properties(kel_${library} PROPERTIES EXPORT_NAME ${library} OUTPUT_NAME kelmo_${library})
  install(DIRECTORY lib/${library} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelmo
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(TARGETS kel_support kel_objfile kel_module EXPORT kelmo-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/kelmo)

set(kel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelmo)
install(EXPORT kelmo-targets NAMESPACE kelmo:: DESTINATION ${kel_cmake_dir})
configure_package_config_file(cmake/kelmo-config.cmake.in ${PROJECT_BINARY_DIR}/kelmo-config.cmake
  INSTALL_DESTINATION ${kel_cmake_dir})
# Before 1.0 a minor version may change the interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelmo-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelmo-config.cmake ${PROJECT_BINARY_DIR}/kelmo-config-version.cmake
        DESTINATION ${kel_cmake_dir})

# kelmo.pc finds the prefix from its own place, so that it stays right for
# `cmake --install --prefix` and for the Debian package alike.
set(kel_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH kel_pc_to_prefix /${kel_pc_dir} /)
string(REGEX REPLACE "/$" "" kel_pc_to_prefix "${kel_pc_to_prefix}")
configure_file(cmake/kelmo.pc.in ${PROJECT_BINARY_DIR}/kelmo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelmo.pc DESTINATION ${kel_pc_dir})

# Debian package.
set(KEL_PACKAGE_MAINTAINER "The kelmo authors" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VENDOR "The kelmo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The programs kelbin (also kelcom), kelhex, kelmk and keldump,
and the libraries that read and write KELMO v2 objects: static
libraries, headers, a CMake package (kelmo) and kelmo.pc.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The programs need only the C and C++ runtimes; dpkg-shlibdeps (dpkg-dev)
# gives their exact versions where it is installed.
find_program(KEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
