#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the program (not its tests) and runs it: scripts/run.sh [FILE [OPTION]]
# Without a file it examines the bundled sample samples/sample32.dll; the option defaults to /i.
# The build's progress goes to standard error, so that standard output holds the report alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev libtlsh-dev libssl-dev
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$root/build" --target vantor --parallel "$(nproc)" >&2
file="${1:-$root/samples/sample32.dll}"
option="${2:-/i}"
exec "$root/build/vantor" "$file" "$option"
