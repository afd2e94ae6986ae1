# Cross-build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, which brings the target's C library in
# /usr/aarch64-linux-gnu). Test programs are run through qemu-user
# (qemu-aarch64, package qemu-user) as CMake's emulator; -L points it at
# that C library for the dynamically linked tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KEL_CROSS_TRIPLE aarch64-linux-gnu)
# GoogleTest's own project enables C as well as C++.
set(CMAKE_C_COMPILER ${KEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KEL_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# KEL_QEMU overrides the emulator's path.
if(DEFINED ENV{KEL_QEMU})
  set(KEL_QEMU_AARCH64 "$ENV{KEL_QEMU}")
else()
  find_program(KEL_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
endif()
if(KEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KEL_QEMU_AARCH64};-L;/usr/${KEL_CROSS_TRIPLE}")
endif()
