# Cross-build for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant, g++-mingw-w64-x86-64-posix). Programs and tests are linked
# statically, so that no DLL has to travel beside an .exe. Test programs are
# run through wine (wine64 package) as CMake's emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs wine's 64-bit loader outside PATH. KEL_WINE overrides.
if(DEFINED ENV{KEL_WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{KEL_WINE}")
else()
  find_program(KEL_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KEL_WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${KEL_WINE_LOADER}")
  endif()
endif()
