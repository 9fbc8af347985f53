#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json over every real-world image (tests/realworld/) with the loader's directories (tls,
# load_config, relocations, exceptions), every version record (versions) and the export
# directory's own facts, beside a baseline build without them (by default the last commit of main
# before they came), side by side in one run (bench/against_baseline.sh). The goal: at most 1.5
# times the baseline's time. Not a test: nothing here passes or fails on a figure.
#   bash bench/directories.sh [RUNS] [BASELINE_COMMIT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The commit that brought them is the oldest that changed how often CMakeLists.txt names their
# writer.
baseline_commit="${2:-$(git -C "$root" log --format=%H -S'json/directories_json.cpp' -- CMakeLists.txt | tail -n 1)^}"
exec bash "$root/bench/against_baseline.sh" "${1:-5}" "$baseline_commit" "the loader's directories and versions"
