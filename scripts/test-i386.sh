#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The 32-bit build, run: vantor and the whole test suite built as static 32-bit x86 Linux programs
# (g++ -m32, cmake/linux-i386.cmake) in build-i386/ and run under qemu-user, since this machine's
# kernel executes no 32-bit program itself. Runs the in-process tests, the end-to-end tests against
# the 32-bit vantor, and the four commands on a few hundred real images, compared byte for byte
# with the 64-bit vantor of build/.
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a packages <<<"$(sed 's/#.*//' tests/realworld/packages.txt | tr '\n' ' ')"
bash scripts/install-deps.sh g++ g++-multilib cmake make file googletest libgtest-dev \
  nlohmann-json3-dev libexpat1-dev libexpat1-dev:i386 nettle-dev nettle-dev:i386 libarchive-dev \
  libarchive-dev:i386 libzstd-dev libzstd-dev:i386 liblz4-dev liblz4-dev:i386 liblzma-dev:i386 \
  libbz2-dev:i386 zlib1g-dev:i386 libxml2-dev libxml2-dev:i386 libicu-dev libicu-dev:i386 \
  qemu-user-static libtlsh-dev libtlsh-dev:i386 libssl-dev \
  libssl-dev:i386 \
  python3 python3-pefile "${packages[@]}"
toolchain=$PWD/cmake/linux-i386.cmake

# GoogleTest for -m32, from Debian's sources: the packaged library is built for the machine.
gtest=$PWD/build-i386/googletest
cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
cmake --build "$gtest/build" --parallel "$(nproc)" >/dev/null
cmake --install "$gtest/build" >/dev/null

cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DVANTOR_BUILD_TESTS=ON -DVANTOR_WARNINGS_AS_ERRORS=ON \
  -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build build-i386 --parallel "$(nproc)"
# Fails unless the programs really are 32-bit: a slip in the toolchain must not pass for a
# 32-bit run.
for program in build-i386/vantor build-i386/tests/vantor_tests; do
  file -b "$program" | grep -q '^ELF 32-bit LSB executable, Intel 80386' || { echo "$program is not an i386 program" >&2; exit 1; }
done

# Every test in-process, and once more against build-i386/vantor started through qemu-i386-static;
# ctest starts each program through the toolchain's emulator. The third run of the suite, through
# every byte source, is left to the 64-bit builds (plain and sanitized): under emulation it alone
# took 12 minutes of the CI's budget. The 32-bit program's reads meet the real images below.
ctest --test-dir build-i386 --output-on-failure --parallel "$(nproc)" -E '^vantor_tests_through_every_byte_source$'

# The real images: the 32-bit program's answers against the 64-bit program's.
bash scripts/build.sh
package_options=()
for package in "${packages[@]}"; do package_options+=(--package "$package"); done
/usr/bin/python3 tests/realworld/compare_builds.py --reference build/vantor \
  --candidate "$(command -v qemu-i386-static) build-i386/vantor" "${package_options[@]}"
