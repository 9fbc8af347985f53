#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The real-world check of the TLS directory, the load configuration, the base relocations, the
# exception table and the export directory's own facts (directories_agreement.py) over the images
# of the packages named, the bundled samples and real images with load configurations built here
# with clang and lld (load_config/build.sh): no Debian package ships one.
# usage: directories.sh VANTOR_JSON PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh clang lld python3-pefile
vantor_json=$1
shift
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT

bash tests/realworld/load_config/build.sh "$fixtures"
package_options=()
for package in "$@"; do package_options+=(--package "$package"); done
/usr/bin/python3 tests/realworld/directories_agreement.py --vantor-json "$vantor_json" "${package_options[@]}" \
  samples "$fixtures"
