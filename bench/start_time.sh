#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The per-file time of vantor's questions against the floor of any program's run, in one run:
#   bash bench/start_time.sh [ROUNDS [IMAGES]]
# over the real-world images (tests/realworld/; the first IMAGES of them, default all), ROUNDS
# rounds (default 1). The floor is a static program that does nothing, built here; beside it run
# /bin/true, `vantor FILE /e` and `/i` and `vantor-json FILE` of the default (static) build, the
# same of a dynamically linked build and of one with only the C++ runtime linked in (the choices
# for a distribution's package), and the per-file peer binutils' objdump -p (llvm-readobj, at about
# 30 times the floor per file, would double the run's length and tell nothing more). Prints
# figures; asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-1}"
count="${2:-}"

source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev python3 python3-pefile libssl-dev \
  binutils-mingw-w64-x86-64 "${packages[@]}"

# The three ways to link the programs, each in its own folder under build/.
build_programs() {
  local build=$1
  shift
  cmake -S "$root" -B "$root/build/start-time-$build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$root/build/start-time-$build" --parallel "$(nproc)" --target vantor vantor-json >/dev/null
}
build_programs static
build_programs cxx-runtime-static -DVANTOR_STATIC=OFF "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc"
build_programs dynamic -DVANTOR_STATIC=OFF

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/floor.c"
gcc -O2 -static "$work/floor.c" -o "$work/static-floor"

real_world_images >"$work/all-images.txt"
if [ -n "$count" ]; then head -n "$count" "$work/all-images.txt"; else cat "$work/all-images.txt"; fi >"$work/images.txt"

commands=("static do-nothing (floor)=$work/static-floor {}" "/bin/true=/bin/true {}")
for build in static cxx-runtime-static dynamic; do
  folder="$root/build/start-time-$build"
  commands+=("vantor /e, $build=$folder/vantor {} /e" "vantor /i, $build=$folder/vantor {} /i"
    "vantor-json, $build=$folder/vantor-json {}")
done
commands+=("objdump -p=$(command -v x86_64-w64-mingw32-objdump) -p {}")
/usr/bin/python3 "$root/bench/start_time.py" "$work/images.txt" "$rounds" "${commands[@]}"
