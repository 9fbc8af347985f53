#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The start of the x64 Windows executables under Wine against a trivial exe linked the same way
# (mingw-w64, -municode -static, no symbol table), in one run:
#   bash bench/wine_start.sh [ROUNDS [IMAGES]]
# runs `vantor.exe FILE /f`, `/e` and `/i` and `vantor-json.exe FILE` beside the trivial exe on
# the bundled samples and IMAGES (default 20) real-world images (tests/realworld/, evenly spaced in
# their list), ROUNDS rounds (default 2), in a Wine prefix of its own with one Wine server kept
# running for all of them, and prints the imports of each exe. The output goes to a regular file:
# under Wine, vantor.exe's reports written to /dev/null (a character device) took more than twice
# as long as written to a file. Prints figures; asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-2}"
count="${2:-20}"

source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" cmake make python3 python3-pefile g++-mingw-w64-x86-64 \
  binutils-mingw-w64-x86-64 wine wine64 "${packages[@]}"
build="$root/build/wine-start-x64"  # a folder of its own: scripts/test-windows.sh may build at the same time
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vantor vantor-json >/dev/null

work="$(mktemp -d)"
printf 'int wmain() { return 0; }\n' >"$work/trivial.cpp"
x86_64-w64-mingw32-g++ -O3 -municode -static -s "$work/trivial.cpp" -o "$work/trivial.exe"
for exe in "$work/trivial.exe" "$build/vantor.exe" "$build/vantor-json.exe"; do
  echo "$(basename "$exe"), $(stat -c %s "$exe") bytes, imports:" \
    "$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | paste -sd ' ')"
done
echo

# Wine as scripts/test-windows.sh starts it (no address-space randomization, one server), in a
# prefix of its own, so that the tests can run at the same time.
export WINEPREFIX="$root/build/wine-bench-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine=(/usr/lib/wine/wine64)
if setarch "$(uname -m)" -R true 2>/dev/null; then wine=(setarch "$(uname -m)" -R /usr/lib/wine/wine64); fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 600 "${wine[@]}" wineboot -i >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w  # the server that made the prefix
fi
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
timeout 600 "${wine[@]}" wineboot >/dev/null 2>&1 || true

real_world_images >"$work/all-images.txt"
{ awk -v step=$(($(wc -l <"$work/all-images.txt") / count)) 'NR % step == 0' "$work/all-images.txt"
  ls "$root"/samples/*; } >"$work/images.txt"
run="${wine[*]}"
START_TIME_OUTPUT="$work/output" /usr/bin/python3 "$root/bench/start_time.py" "$work/images.txt" "$rounds" \
  "trivial.exe (floor)=$run $work/trivial.exe {}" "vantor.exe /f=$run $build/vantor.exe {} /f" \
  "vantor.exe /e=$run $build/vantor.exe {} /e" \
  "vantor.exe /i=$run $build/vantor.exe {} /i" "vantor-json.exe=$run $build/vantor-json.exe {}"
