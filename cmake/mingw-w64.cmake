# SPDX-License-Identifier: Apache-2.0
# Shared part of the mingw-w64 toolchains: Debian's cross compilers and resource compiler for
# VANTOR_MINGW_TARGET, and the target's own headers and libraries instead of the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VANTOR_MINGW_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${VANTOR_MINGW_TARGET}-g++)
set(CMAKE_RC_COMPILER ${VANTOR_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTOR_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
