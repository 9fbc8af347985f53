# SPDX-License-Identifier: Apache-2.0
# Cross-builds vantor.exe for 64-bit Windows (x64) with Debian's g++-mingw-w64-x86-64:
#   cmake -S . -B build/windows-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTOR_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
