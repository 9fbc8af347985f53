# SPDX-License-Identifier: Apache-2.0
# Cross-builds vantor.exe for 32-bit Windows (x86) with Debian's g++-mingw-w64-i686:
#   cmake -S . -B build/windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTOR_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
