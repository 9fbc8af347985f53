# SPDX-License-Identifier: Apache-2.0
# Shared part of the mingw-w64 toolchains: Debian's cross compilers and resource compiler for
# VANTOR_MINGW_TARGET, and the target's own headers and libraries instead of the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
# The compilers of the POSIX thread model: std::thread, which vantor-json's workers run on, needs
# it (the default win32 model of Debian's mingw-w64 has no std::thread before GCC 13).
set(CMAKE_C_COMPILER ${VANTOR_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTOR_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTOR_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTOR_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
