#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build tools when missing and builds vantor and its tests in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev libxml2-dev pybind11-dev python3-dev \
  libtlsh-dev libssl-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=ON -DVANTOR_PYTHON=ON >/dev/null
cmake --build build --parallel "$(nproc)"
