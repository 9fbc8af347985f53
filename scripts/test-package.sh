#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package and checks it: lintian without an error or a warning, its control
# fields and contents, then, unpacked into a throwaway root (dpkg -x, so the machine stays as it
# was), vantor and vantor-json run from the PATH on an installed sample and each manual page read by `man`
# without a single warning.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fail() {
  echo "test-package: $*" >&2
  exit 1
}

bash scripts/install-deps.sh g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev dpkg-dev file man-db lintian
# Debian's policy (10.1) forbids linking a program statically with the C library, and a static
# copy of the C++ runtime would miss its security updates: the package's programs are linked
# against both, in a build of their own. The package is written to build/.
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF -DVANTOR_STATIC=OFF >/dev/null
cmake --build build/package --parallel "$(nproc)" >/dev/null

# The version of CMakeLists.txt; the package adds a Debian revision.
version=$(bash scripts/version.sh)
short_version=$(echo "$version" | cut -d. -f1-2)
arch=$(dpkg --print-architecture)
rm -f build/vantor_*.deb
if ! cpack_log=$(cd build/package && cpack -G DEB -B "$root/build" 2>&1); then
  echo "$cpack_log" >&2
  fail "cpack failed"
fi
shopt -s nullglob
built=(build/vantor_"$version"-*_"$arch".deb)
[ ${#built[@]} -eq 1 ] || fail "cpack did not write one build/vantor_${version}-REVISION_${arch}.deb"
package=${built[0]}
echo "Built $package"

# Lintian, with every tag it can emit: any error or warning fails the package. The package's
# overrides (packaging/debian/lintian-overrides) carry their reasons.
if ! lintian --fail-on error,warning --info --display-level '>=pedantic' "$package"; then
  fail "lintian reports errors or warnings"
fi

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
# dpkg-shlibdeps found the C and C++ runtime libraries the program links against.
case "$(field Depends)" in
  *libc6*libstdc++6*) ;;
  *) fail "Depends lacks the runtime libraries: '$(field Depends)'" ;;
esac

# Contents, all owned by root: each program with its manual page, the samples of the examples,
# the schema of vantor-json's objects,
# the changelogs, the copyright file and the lintian overrides, and nothing else.
dpkg-deb --contents "$package"
owners=$(dpkg-deb --contents "$package" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"
files=$(dpkg-deb --contents "$package" | awk '$1 !~ /^d/ { print $6 }' | sort)
programs=$(echo "$files" | sed -n 's|^\./usr/bin/||p')
expected_files=$(
  for program in $programs; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1.gz"
  done
  for sample in samples/*; do echo "./usr/share/doc/vantor/$sample"; done
  printf '%s\n' ./usr/share/doc/vantor/changelog.Debian.gz ./usr/share/doc/vantor/changelog.gz \
    ./usr/share/doc/vantor/vantor-json.md \
    ./usr/share/doc/vantor/copyright ./usr/share/lintian/overrides/vantor
)
expected_files=$(echo "$expected_files" | sort)
[ "$files" = "$expected_files" ] ||
  fail "unexpected contents:"$'\n'"$(diff <(echo "$expected_files") <(echo "$files"))"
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

echo "test-package: $package is good"
