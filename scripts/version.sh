#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints the version, read from its one source, project() in CMakeLists.txt (as 1.12.0.1). Every
# script that needs the version asks this one; it fails when the line is not found.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
version=$(sed -n 's/^project(vantor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "version.sh: no 'project(vantor VERSION ...)' line in $root/CMakeLists.txt" >&2
  exit 1
fi
echo "$version"
