#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages vantor and python3-vantor and checks them: lintian without an error
# or a warning, their control fields and contents, then, unpacked into a throwaway root (dpkg -x,
# so the machine stays as it was), vantor and vantor-json run from the PATH on an installed sample,
# each manual page read by `man` without a single warning, and the Python module imported by
# Debian's python3 from the unpacked folder, answering on the sample as vantor-json does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fail() {
  echo "test-package: $*" >&2
  exit 1
}

bash scripts/install-deps.sh g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev dpkg-dev file man-db lintian libtlsh-dev \
  libssl-dev \
  python3 python3-dev pybind11-dev
# Debian's policy (10.1) forbids linking a program statically with the C library, and a static
# copy of the C++ runtime would miss its security updates: the package's programs are linked
# against both, in a build of their own, with the Python module for Debian's python3. The
# packages are written to build/.
python=/usr/bin/python3
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF -DVANTOR_STATIC=OFF \
  -DVANTOR_PYTHON=ON -DPython_EXECUTABLE="$python" >/dev/null
cmake --build build/package --parallel "$(nproc)" >/dev/null

# The version of CMakeLists.txt; the package adds a Debian revision.
version=$(bash scripts/version.sh)
short_version=$(echo "$version" | cut -d. -f1-2)
arch=$(dpkg --print-architecture)
rm -f build/vantor_*.deb build/python3-vantor_*.deb
if ! cpack_log=$(cd build/package && cpack -G DEB -B "$root/build" 2>&1); then
  echo "$cpack_log" >&2
  fail "cpack failed"
fi
shopt -s nullglob
# built_package NAME: the one package NAME that cpack wrote.
built_package() {
  local built=(build/"$1"_"$version"-*_"$arch".deb)
  [ ${#built[@]} -eq 1 ] || fail "cpack did not write one build/$1_${version}-REVISION_${arch}.deb"
  echo "${built[0]}"
}
package=$(built_package vantor)
python_package=$(built_package python3-vantor)
echo "Built $package and $python_package"

# Lintian, with every tag it can emit: any error or warning fails a package. The packages'
# overrides (packaging/debian/lintian-overrides.in) carry their reasons.
for deb in "$package" "$python_package"; do
  if ! lintian --fail-on error,warning --info --display-level '>=pedantic' "$deb"; then
    fail "lintian reports errors or warnings for $deb"
  fi
done

# Checks of either package. package_files DEB: prints the package's contents, checks that root
# owns every entry and sets $files to its files (not its folders), sorted.
package_files() {
  dpkg-deb --contents "$1"
  local owners
  owners=$(dpkg-deb --contents "$1" | awk '{ print $2 }' | sort -u)
  [ "$owners" = root/root ] || fail "files of $1 not owned by root: $owners"
  files=$(dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sort)
}
# expect_files DEB: the files of the package are the lines on standard input, in any order.
expect_files() {
  local expected
  expected=$(sort)
  [ "$files" = "$expected" ] || fail "unexpected contents of $1:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"
}
# expect_runtime_libraries DEB DEPENDS: dpkg-shlibdeps found the C and C++ runtime libraries that
# the package's programs or module link against.
expect_runtime_libraries() {
  case "$2" in
    *libc6*libstdc++6*) ;;
    *) fail "the Depends of $1 lack the runtime libraries: '$2'" ;;
  esac
}

# Control fields.
dpkg-deb --info "$package"
field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = vantor ] || fail "Package is '$(field Package)'"
case "$(field Version)" in
  "$version"-[0-9]*) ;;
  *) fail "Version is '$(field Version)', not $version with a Debian revision" ;;
esac
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Section Description Homepage; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
expect_runtime_libraries "$package" "$(field Depends)"

# Contents, all owned by root: each program with its manual page, the samples of the examples,
# the schema of vantor-json's objects,
# the changelogs, the copyright file and the lintian overrides, and nothing else.
package_files "$package"
programs=$(echo "$files" | sed -n 's|^\./usr/bin/||p')
{
  for program in $programs; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1.gz"
  done
  for sample in samples/*; do echo "./usr/share/doc/vantor/$sample"; done
  printf '%s\n' ./usr/share/doc/vantor/changelog.Debian.gz ./usr/share/doc/vantor/changelog.gz \
    ./usr/share/doc/vantor/vantor-json.md \
    ./usr/share/doc/vantor/copyright ./usr/share/lintian/overrides/vantor
} | expect_files "$package"
for program in vantor vantor-json; do
  echo "$programs" | grep -qx "$program" || fail "no /usr/bin/$program"
done

throwaway=$(mktemp -d)
trap 'rm -rf "$throwaway"' EXIT
dpkg -x "$package" "$throwaway/root"
installed="$throwaway/root/usr"

# The Debian changelog's entry is the package's version.
changelog_version=$(zcat "$installed/share/doc/vantor/changelog.Debian.gz" | sed -n '1s/^vantor (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$(field Version)" ] ||
  fail "changelog.Debian.gz is for '$changelog_version', the package is $(field Version)"

# The unpacked program, found on the PATH, examines an installed sample in the folder where the
# manual page's examples run.
found=$(PATH="$installed/bin:$PATH" command -v vantor)
[ "$found" = "$installed/bin/vantor" ] || fail "vantor on the PATH is $found"
printf '\nVantor v%s - Marrowby - https://vantor.example\n\nFile offset of entry point: 1024\n' \
  "$short_version" >"$throwaway/expected"
status=0
(cd "$installed/share/doc/vantor" && PATH="$installed/bin:$PATH" vantor samples/sample32.dll /f) \
  >"$throwaway/output" || status=$?
[ "$status" -eq 0 ] || fail "vantor exited with $status"
cmp -s "$throwaway/expected" "$throwaway/output" ||
  fail "unexpected output of the unpacked vantor:"$'\n'"$(cat "$throwaway/output")"

# The unpacked vantor-json examines the same sample: its entry point member.
json=$(cd "$installed/share/doc/vantor" && PATH="$installed/bin:$PATH" vantor-json samples/sample32.dll) ||
  fail "vantor-json exited with $?"
case "$json" in
  '{"file":"samples/sample32.dll","size":4096,"kind":"PE32","validation":{"valid":true},"entry_point":{"rva":4096,"file_offset":1024},'*) ;;
  *) fail "unexpected output of the unpacked vantor-json:"$'\n'"$json" ;;
esac

# Each manual page as installed: `man` finds it, its title line carries the version, and it
# renders without warnings.
export LC_ALL=C.UTF-8 MANWIDTH=80
for program in $programs; do
  page="$installed/share/man/man1/$program.1.gz"
  zcat "$page" | grep -q "^\.TH .* \"$program $version\" " ||
    fail "the title line of $program(1) does not carry version $version"
  # All of groff's warning categories, not only man's default of undefined macros.
  warnings=$(man --warnings=w -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports warnings for $program(1):"$'\n'"$warnings"
  man --manpath="$installed/share/man" "$program" >"$throwaway/page.txt" 2>&1 ||
    fail "man $program failed: $(cat "$throwaway/page.txt")"
  grep -q '^NAME' "$throwaway/page.txt" || fail "man $program shows no NAME section"
  # The whatis line that mandb indexes for `man -k` and apropos.
  lexgrog "$page" >/dev/null || fail "lexgrog cannot read the NAME section of $program(1)"
done

# python3-vantor: its control fields, its contents, and the module imported from the unpacked
# folder by Debian's python3.
dpkg-deb --info "$python_package"
python_field() { dpkg-deb --field "$python_package" "$1"; }
[ "$(python_field Package)" = python3-vantor ] || fail "Package is '$(python_field Package)'"
for name in Version Architecture Maintainer Homepage; do
  [ "$(python_field "$name")" = "$(field "$name")" ] ||
    fail "python3-vantor's $name is '$(python_field "$name")', vantor's '$(field "$name")'"
done
[ "$(python_field Source)" = vantor ] || fail "python3-vantor's Source is '$(python_field Source)'"
[ "$(python_field Section)" = python ] || fail "python3-vantor's Section is '$(python_field Section)'"
# The Python 3 version the module was built for, and the libraries dpkg-shlibdeps found.
python_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
python_depends=$(python_field Depends)
case "$python_depends" in
  *"python3 (>= $python_version~), python3 (<< "*) ;;
  *) fail "python3-vantor does not depend on python3 $python_version: '$python_depends'" ;;
esac
expect_runtime_libraries "$python_package" "$python_depends"
package_files "$python_package"
modules=usr/lib/python3/dist-packages
extension_suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
{
  for file in python/vantor/*.py python/vantor/*.pyi python/vantor/py.typed; do
    echo "./$modules/vantor/${file##*/}"
  done
  echo "./$modules/vantor/_vantor$extension_suffix"
  # The schema of the answers, which the package names as vantor.SCHEMA.
  echo "./$modules/vantor/vantor-json.md"
  printf '%s\n' ./usr/share/doc/python3-vantor/changelog.Debian.gz ./usr/share/doc/python3-vantor/changelog.gz \
    ./usr/share/doc/python3-vantor/python.md ./usr/share/doc/python3-vantor/dask.md \
    ./usr/share/doc/python3-vantor/vantor-json.md \
    ./usr/share/doc/python3-vantor/copyright ./usr/share/lintian/overrides/python3-vantor
} | expect_files "$python_package"

# The unpacked module, imported by Debian's python3 from the unpacked folder, gives vantor-json's
# answer on the sample: the same line, the same object through examine and examine_bytes.
dpkg -x "$python_package" "$throwaway/root"
line=$(cd "$installed/share/doc/vantor" && "$installed/bin/vantor-json" samples/sample32.dll)
(cd "$installed/share/doc/vantor" &&
  PYTHONPATH="$throwaway/root/$modules" "$python" -s - "$throwaway/root/$modules" "$line" "$version" <<'CHECK'
import json
import sys

import vantor

modules, line, version = sys.argv[1:]
sample = "samples/sample32.dll"
with open(sample, "rb") as image:
    data = image.read()
checks = {
    "imported from the unpacked package": vantor.__file__.startswith(modules + "/"),
    "its version is the package's": vantor.__version__ == version,
    "vantor._vantor.describe_file gives vantor-json's line": vantor._vantor.describe_file(sample) == line,
    "vantor.examine gives vantor-json's object": vantor.examine(sample) == json.loads(line),
    "vantor.examine_bytes gives vantor-json's object": vantor.examine_bytes(data, sample) == json.loads(line),
}
failed = [name for name, passed in checks.items() if not passed]
sys.exit("the unpacked module fails: " + "; ".join(failed) if failed else 0)
CHECK
) || fail "the Python module of $python_package does not answer as vantor-json"
# The cluster scan's usage, which needs no Dask.
usage=$(cd "$throwaway" && PYTHONPATH="$throwaway/root/$modules" "$python" -s -m vantor.dask_scan --help) ||
  fail "python3 -m vantor.dask_scan --help failed"
case "$usage" in
  "usage: python3 -m vantor.dask_scan "*) ;;
  *) fail "unexpected usage of vantor.dask_scan:"$'\n'"$usage" ;;
esac

echo "test-package: $package and $python_package are good"
