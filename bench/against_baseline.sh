#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json over every real-world image (tests/realworld/) beside a baseline build of an earlier
# commit (built from `git archive` in a temporary folder), side by side in one run
# (bench/side_by_side.py). The scripts of each group of members call it with the commit before
# the group came.
# Not a test: nothing here passes or fails on a figure.
#   bash bench/against_baseline.sh RUNS BASELINE_COMMIT WHAT
# WHAT names the members the baseline lacks, for the table ("resources").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="$1"
baseline_commit="$2"
what="$3"

# read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev libssl-dev \
  libfuzzy-dev libtlsh-dev python3 python3-pefile \
  "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/baseline"
git -C "$root" archive "$baseline_commit" | tar -x -C "$work/baseline"
cmake -S "$work/baseline" -B "$work/baseline/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/baseline/build" --parallel "$(nproc)" --target vantor-json >/dev/null

list="$work/images.txt"
list_real_world_images

echo "baseline: $(git -C "$root" log -1 --format='%h %s' "$baseline_commit")"
/usr/bin/python3 "$root/bench/side_by_side.py" "$runs" "$list" \
  "without $what (baseline)" "$work/baseline/build/vantor-json -" "with $what" "$root/build/vantor-json -"
