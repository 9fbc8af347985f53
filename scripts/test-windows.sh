#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds vantor.exe and vantor-json.exe for x64 and x86 with mingw-w64 and tests them: the version
# record, manifest and imports read back from each file, vantor.exe examining itself against
# objdump, a program that includes <windows.h> beside the library's headers (in both orders, built
# with the exes), and the end-to-end tests run against each under Wine (the same test program and
# expectations as on Linux).
#
# Running the x86 exe under Wine needs a machine that can execute 32-bit programs. Where it cannot,
# the x86 exe is still built and checked without Wine, and this script prints "NOT RUN" with the
# reason; VANTOR_REQUIRE_WINE32=1 makes that a failure instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  wine wine64 wine32:i386 python3-pefile
bash scripts/build.sh  # the Linux test program, which drives the tests below

declare -A toolchains=([x64]=cmake/mingw-w64-x86_64.cmake [x86]=cmake/mingw-w64-i686.cmake)
# Debian's Wine has no preloader to keep free the addresses Windows reserves. With the address space
# randomized, about one start in 3,000 finds the shared user data page taken, and Wine exits with
# status 1 before the program runs ("failed to map the shared user data"). A layout without
# randomization is the same on every run: 10,000 runs in a row passed. Where the personality cannot
# be set, runs go unchanged.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
declare -A wine_loaders=([x64]="${no_aslr[*]} /usr/lib/wine/wine64" [x86]="${no_aslr[*]} /usr/lib/wine/wine")
tests=build/tests/vantor_tests
for arch in x64 x86; do
  cmake -S . -B "build/windows-$arch" -DCMAKE_TOOLCHAIN_FILE="${toolchains[$arch]}" \
    -DCMAKE_BUILD_TYPE=Release -DVANTOR_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "build/windows-$arch" --parallel "$(nproc)"
done

echo "== The version record, the manifest and the imports, read back"
version=$(bash scripts/version.sh)
for arch in x64 x86; do
  for program in vantor vantor-json; do
    /usr/bin/python3 tests/windows/windows_exe_test.py "build/windows-$arch/$program.exe" "$arch" "$version"
  done
done

echo "== The Windows zip"
zip_path=$(bash scripts/package-windows-zip.sh build/windows-x64/vantor.exe build/windows-x86/vantor.exe build)
/usr/bin/python3 - "$zip_path" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    assert names == ["README.md", "x64/vantor-json.exe", "x64/vantor.exe", "x86/vantor-json.exe",
                     "x86/vantor.exe"], names
    for arch in ("x64", "x86"):
        for program in ("vantor.exe", "vantor-json.exe"):
            with open(f"build/windows-{arch}/{program}", "rb") as exe:
                assert z.read(f"{arch}/{program}") == exe.read(), (arch, program)
    with open("README.md", "rb") as readme:
        assert z.read("README.md") == readme.read()
print("ok:", sys.argv[1], names)
PY

echo "== The build of this machine examines each exe"
for arch in x64 x86; do
  VANTOR_TEST_WINDOWS_EXE="$root/build/windows-$arch/vantor.exe" \
    "$tests" --gtest_brief=1 --gtest_filter=Executable.WindowsBuildExaminesItself
done

# The end-to-end tests are those that run the tool. The Linux program, run as a separate process
# the way vantor.exe will be, lists them.
selection=build/windows-end-to-end-tests.txt
rm -f "$selection"
echo "== The tests against build/vantor as a separate process, listing the end-to-end tests"
VANTOR_TEST_COMMAND="$root/build/vantor" VANTOR_JSON_TEST_COMMAND="$root/build/vantor-json" \
  VANTOR_TEST_TOOL_TESTS_FILE="$root/$selection" \
  VANTOR_TEST_WINDOWS_EXE="$root/build/windows-x64/vantor.exe" "$tests" --gtest_brief=1
[ -s "$selection" ] || { echo "no test ran the tool" >&2; exit 1; }
filter=$(paste -sd: "$selection")

# A quiet Wine prefix of our own: no debug output, no Mono or Gecko installers, no windows. Wine
# makes a program's UTF-16 command line from the bytes it is given by the locale's character set:
# UTF-8, whatever locale the caller has or lacks.
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine_log="$root/build/wine.log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Creating the Wine prefix $WINEPREFIX"
  timeout 600 ${wine_loaders[x64]} wineboot -i >"$wine_log" 2>&1 || true
fi
# One server for all runs, with Wine's own services started now: they outlive the runs and would
# otherwise hold on to the pipes of the first run that started them.
/usr/lib/wine/wineserver -k 2>/dev/null || true  # a server left behind by an interrupted run
/usr/lib/wine/wineserver -p >>"$wine_log" 2>&1
trap '/usr/lib/wine/wineserver -k 2>/dev/null; /usr/lib/wine/wineserver -w || true' EXIT
timeout 600 ${wine_loaders[x64]} wineboot >>"$wine_log" 2>&1 || true

# The Wine loader prints nothing and exits 0 when it cannot run at all: a probe must say its name.
if [[ "$(/usr/lib/wine/wine --version 2>/dev/null || true)" == wine-* ]]; then
  arches=(x64 x86)
elif [ "${VANTOR_REQUIRE_WINE32:-0}" = 1 ]; then
  echo "This machine cannot run 32-bit programs, so Wine cannot run the x86 exe." >&2
  exit 1
else
  arches=(x64)
  echo "== NOT RUN: the end-to-end tests of the x86 exe under Wine. This machine cannot run 32-bit"
  echo "   programs (the 32-bit Wine loader does not start); the x86 exe was checked above without Wine."
fi

echo "== A program that includes <windows.h> and the library's headers, in either order"
for arch in "${arches[@]}"; do
  for order in first last; do
    consumer="build/windows-$arch/windows_h_$order.exe"
    output=$(timeout 600 ${wine_loaders[$arch]} "$consumer" | tr -d '\r')
    echo "$consumer: $output"
    [[ "$output" == agree:* ]] || { echo "$consumer: the library and <windows.h> disagree" >&2; exit 1; }
  done
done

for arch in "${arches[@]}"; do
  exe="$root/build/windows-$arch/vantor.exe"
  json_exe="$root/build/windows-$arch/vantor-json.exe"
  echo "== The end-to-end tests against $exe and $json_exe under Wine"
  # vantor-json.exe writes binary output: its lines end with LF alone, as on Linux.
  VANTOR_TEST_COMMAND="${wine_loaders[$arch]} $exe" VANTOR_TEST_LINE_ENDING=CRLF \
    VANTOR_JSON_TEST_COMMAND="${wine_loaders[$arch]} $json_exe" \
    VANTOR_TEST_WINDOWS_EXE="$exe" \
    timeout 3600 "$tests" --gtest_brief=1 --gtest_filter="$filter"
done

# Failed writes, which the test program cannot set up through Wine: a full device gives status 1
# and one line on standard error (in text mode, so ending in CR LF); a reader that goes away ends
# the program with status 1 and no message.
cmake --build build --target make_export_image >/dev/null
long_report=build/windows-long-report.dll
build/bench/make_export_image exports 5000 "$long_report"
for arch in "${arches[@]}"; do
  exe="$root/build/windows-$arch/vantor.exe"
  echo "== Failed writes of $exe under Wine"
  status=0
  errors=$(${wine_loaders[$arch]} "$exe" samples/sample32.dll /e 2>&1 >/dev/full) || status=$?
  expected=$'vantor: error writing standard output: No space left on device\r'
  [ "$status" = 1 ] && [ "$errors" = "$expected" ] || {
    echo "to a full device: status $status, standard error \"$errors\"" >&2
    exit 1
  }
  status=0
  errors=$({ ${wine_loaders[$arch]} "$exe" "$long_report" /e | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}"; } 2>&1) ||
    status=$?
  [ "$status" = 1 ] && [ -z "$errors" ] || {
    echo "to a reader that goes away: status $status, standard error \"$errors\"" >&2
    exit 1
  }
  echo "ok: status 1 and one line for a full device, status 1 and no message for a closed pipe"
done
