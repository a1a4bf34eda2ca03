# Cross toolchain for the 64-bit Windows build (LIBQX9.dll) with the
# MinGW-w64 compilers of a Debian host.
#
#   cmake -S . -B build/mingw -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The target triplet can be changed with -DQX_MINGW_PREFIX=... (for example
# a toolchain installed under another name).  Programs built for Windows run
# on this host only through Wine; the tests in tests/windows do that
# themselves, so no CMAKE_CROSSCOMPILING_EMULATOR is set here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT QX_MINGW_PREFIX)
  set(QX_MINGW_PREFIX x86_64-w64-mingw32)
endif()

set(CMAKE_C_COMPILER   ${QX_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QX_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER  ${QX_MINGW_PREFIX}-windres)
set(CMAKE_AR           ${QX_MINGW_PREFIX}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB       ${QX_MINGW_PREFIX}-ranlib CACHE FILEPATH "Ranlib")
set(QX_MINGW_OBJDUMP   ${QX_MINGW_PREFIX}-objdump CACHE STRING "objdump of the cross toolchain")

# Look for headers, libraries and packages of the target only in the cross
# sysroot and in the prefixes given with CMAKE_PREFIX_PATH (an installed
# Windows qxpack, for example); programs only on the host.  In ONLY mode
# CMake searches every CMAKE_PREFIX_PATH entry under each root, so the
# entries become roots themselves: without that, find_package(qxpack) with
# -DCMAKE_PREFIX_PATH=<prefix> looks in /usr/x86_64-w64-mingw32/<prefix>
# and finds nothing.  Host packages in /usr stay out of reach.
set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
