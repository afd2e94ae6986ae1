# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE).

# Each package's description (CPACK_DEBIAN_<COMPONENT>_DESCRIPTION) starts
# with its own synopsis line. CPack's DEB generator puts the project's
# summary in front of it unless the summary is CPack's default, so that is
# what it is made here; lintian refuses a synopsis that is not the package's
# own or that is repeated.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

# The packages' time stamps come from SOURCE_DATE_EPOCH, as reproducible
# builds ask; where it is not set, it is the date of the commit built, so
# that two builds of one commit give the same packages on any day.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CPACK_KEL_SOURCE_DIR}"
    OUTPUT_VARIABLE kel_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE kel_git_status ERROR_QUIET)
  if(kel_git_status EQUAL 0 AND kel_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${kel_commit_time}")
  endif()
endif()
