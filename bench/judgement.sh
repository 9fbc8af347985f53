#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json over every real-world image (tests/realworld/) with all its questions, beside the
# same program asked every question but `anomalies` and `mitigations`, side by side in one run
# (bench/side_by_side.py). The goal: the two together cost at most 1.2 times the run without them.
# Not a test: nothing here passes or fails on a figure.
#   bash bench/judgement.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"

# read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev libssl-dev \
  libarchive-dev libzstd-dev liblz4-dev libtlsh-dev python3 python3-pefile "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json >/dev/null
program="$root/build/vantor-json"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
list="$work/images.txt"
list_real_world_images

# The questions as the usage text lists them, less the two measured.
questions=$("$program" --help | awk '/--only/ { getline; print $1 }')
without=$(tr ',' '\n' <<<"$questions" | grep -vx -e anomalies -e mitigations | paste -sd, -)
echo "asked without them: $without"
/usr/bin/python3 "$root/bench/side_by_side.py" "$runs" "$list" \
  "without anomalies and mitigations" "$program --only $without -" "every question" "$program -"
