# SPDX-License-Identifier: Apache-2.0
# Sourced by the benchmark scripts.

# Best wall-clock seconds (three decimals) of $runs runs of the command, its output thrown away.
best_seconds() {
  local best="" start end elapsed
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    elapsed=$((end - start))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
