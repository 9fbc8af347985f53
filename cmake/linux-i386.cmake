# SPDX-License-Identifier: Apache-2.0
# Builds vantor and its tests as static 32-bit x86 Linux programs with Debian's g++-multilib, run
# here under qemu-user (the kernel of this machine executes no 32-bit program itself):
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DVANTOR_BUILD_TESTS=ON
# GoogleTest must be built with this file too (scripts/test-i386.sh builds it from Debian's
# googletest sources and passes GTest_DIR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
# Static, so that qemu-user needs no i386 loader or libraries on the machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")

# ctest, and gtest_discover_tests when it lists the tests, start every program through qemu.
find_program(VANTOR_QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOR_QEMU_I386})

# Libraries come from Debian's i386 packages (name:i386), never from the build machine's own
# architecture, whose static archives the 32-bit link cannot use.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
