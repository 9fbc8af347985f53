#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds vantor and runs the whole test suite; then names each skipped test with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
# The JSON tests read the output with a strict parser and jq; strace shows what the static programs
# open; pytest and mypy check the Python module, and Dask's scheduler and workers run its cluster
# scan; osslsigncode and openssl sign the images of the signature tests; zip encrypts an archive
# of the module's archive tests.
bash scripts/install-deps.sh python3 python3-pytest mypy python3-distributed jq strace osslsigncode openssl zip
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure --parallel "$(nproc)" || status=$?
# ctest lists a skipped test without its reason, which is in the test's own output. The run of
# the whole test program names no test (brief output); its skips are those listed one by one.
awk '/^[0-9]+\/[0-9]+ Testing: / { test = "" }
     /^\[ RUN      \] / { test = $4 }
     /: Skipped$/ && test != "" { getline reason; print "Skipped " test ": " reason }' \
  build/Testing/Temporary/LastTest.log | sort -u
exit "$status"
