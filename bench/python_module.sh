#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Python module over every real-world image (tests/realworld/), side by side in one run:
# vantor.examine against python3-pefile in one process, vantor.scan with two threads against one,
# and vantor.dask_scan on a local cluster against vantor-json -j 2 (bench/python_module.py). Prints
# the machine and the tables (medians of RUNS alternating runs). Not a test: it passes or fails
# nothing.
#   bash bench/python_module.sh [RUNS]
# RUNS defaults to 3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"

# read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev \
  nettle-dev libarchive-dev libzstd-dev liblz4-dev libssl-dev \
  python3 python3-dev pybind11-dev python3-pefile python3-distributed "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_PYTHON=ON >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json _vantor >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
list="$work/images.txt"
list_real_world_images

echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(uname -srm); $(nproc) cores of $(lscpu | sed -n 's/^Model name: *//p');" \
  "Python $(/usr/bin/python3 -c 'import platform; print(platform.python_version())'), pefile" \
  "$(/usr/bin/python3 -c 'import pefile; print(pefile.__version__)'), Dask distributed" \
  "$(/usr/bin/python3 -c 'import distributed; print(distributed.__version__)');" \
  "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$images images, $((bytes / 1048576)) MiB; medians of $runs alternating runs"
echo
PYTHONPATH="$root/build/python" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 "$root/bench/python_module.py" "$root/build/vantor-json" "$list" "$runs"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
