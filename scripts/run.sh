#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds vantor and runs it: scripts/run.sh [FILE [OPTION]]
# Without a file it examines the bundled sample samples/sample32.dll; the option defaults to /i.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
file="${1:-$root/samples/sample32.dll}"
option="${2:-/i}"
exec "$root/build/vantor" "$file" "$option"
