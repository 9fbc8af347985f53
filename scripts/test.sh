#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds vantor and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh python3 jq  # the JSON tests read the output with a strict parser and jq
bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
