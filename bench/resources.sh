#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json over every real-world image (tests/realworld/) with its resource members beside a
# baseline build without them (by default the last commit of main before they came), side by side
# in one run (bench/against_baseline.sh). Not a test: nothing here passes or fails on a figure.
#   bash bench/resources.sh [RUNS] [BASELINE_COMMIT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The commit that brought the resource members is the oldest that changed how often CMakeLists.txt
# names their writer.
baseline_commit="${2:-$(git -C "$root" log --format=%H -S'app/resources_json.cpp' -- CMakeLists.txt | tail -n 1)^}"
exec bash "$root/bench/against_baseline.sh" "${1:-5}" "$baseline_commit" resources
