#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package and checks it: its control fields and contents, then, unpacked into a
# throwaway root (dpkg -x, so the machine stays as it was), vantor and vantor-json run from the
# PATH on a bundled sample and their manual pages read by `man` without a single warning.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fail() {
  echo "test-package: $*" >&2
  exit 1
}

bash scripts/install-deps.sh dpkg-dev file man-db
bash scripts/build.sh >/dev/null

version=$(sed -n 's/^project(vantor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
package="build/vantor_${version}_${arch}.deb"
rm -f "$package"
if ! cpack_log=$(cd build && cpack -G DEB 2>&1); then
  echo "$cpack_log" >&2
  fail "cpack failed"
fi
[ -f "$package" ] || fail "cpack did not write $package"
echo "Built $package"

# Control fields.
dpkg-deb --info "$package"
field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = vantor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Section Description Homepage; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
# dpkg-shlibdeps found the C and C++ runtime libraries the program links against.
case "$(field Depends)" in
  *libc6*libstdc++6*) ;;
  *) fail "Depends lacks the runtime libraries: '$(field Depends)'" ;;
esac

# Contents: exactly the programs, their manual pages, the README and the JSON schema, owned by root.
dpkg-deb --contents "$package"
files=$(dpkg-deb --contents "$package" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected_files="./usr/bin/vantor
./usr/bin/vantor-json
./usr/share/doc/vantor/README.md
./usr/share/doc/vantor/vantor-json.md
./usr/share/man/man1/vantor-json.1.gz
./usr/share/man/man1/vantor.1.gz"
[ "$files" = "$expected_files" ] || fail "unexpected contents:"$'\n'"$files"
owners=$(dpkg-deb --contents "$package" | awk '{ print $2 }' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"

throwaway=$(mktemp -d)
trap 'rm -rf "$throwaway"' EXIT
dpkg -x "$package" "$throwaway/root"
installed="$throwaway/root/usr"

# The unpacked program, found on the PATH, examines a sample.
found=$(PATH="$installed/bin:$PATH" command -v vantor)
[ "$found" = "$installed/bin/vantor" ] || fail "vantor on the PATH is $found"
printf '\nVantor v1.12 - Marrowby - https://vantor.example\n\nFile offset of entry point: 1024\n' \
  >"$throwaway/expected"
status=0
PATH="$installed/bin:$PATH" vantor samples/sample32.dll /f >"$throwaway/output" || status=$?
[ "$status" -eq 0 ] || fail "vantor exited with $status"
cmp -s "$throwaway/expected" "$throwaway/output" ||
  fail "unexpected output of the unpacked vantor:"$'\n'"$(cat "$throwaway/output")"

# The unpacked vantor-json examines the same sample: its entry point member.
json=$(PATH="$installed/bin:$PATH" vantor-json samples/sample32.dll) || fail "vantor-json exited with $?"
case "$json" in
  '{"file":"samples/sample32.dll","size":4096,"kind":"PE32","validation":{"valid":true},"entry_point":{"rva":4096,"file_offset":1024},'*) ;;
  *) fail "unexpected output of the unpacked vantor-json:"$'\n'"$json" ;;
esac

# The manual pages as installed: `man` finds each, and each renders without warnings.
export LC_ALL=C.UTF-8 MANWIDTH=80
for name in vantor vantor-json; do
  page="$installed/share/man/man1/$name.1.gz"
  # All of groff's warning categories, not only man's default of undefined macros.
  warnings=$(man --warnings=w -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports warnings for the manual page of $name:"$'\n'"$warnings"
  man --manpath="$installed/share/man" "$name" >"$throwaway/page.txt" 2>&1 ||
    fail "man $name failed: $(cat "$throwaway/page.txt")"
  grep -q '^NAME' "$throwaway/page.txt" || fail "man $name shows no NAME section"
  # The whatis line that mandb indexes for `man -k` and apropos.
  lexgrog "$page" >/dev/null || fail "lexgrog cannot read the NAME section of $name"
done

echo "test-package: $package is good"
