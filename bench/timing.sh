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

# Lists the real-world images (tests/realworld/, installed) in the file $list, one path a line,
# and sets $images to their number and $bytes to their total size.
list_real_world_images() {
  /usr/bin/python3 "$root/tests/realworld/list_images.py" >"$list"
  images=$(wc -l <"$list")
  bytes=$(xargs -d '\n' stat -c %s <"$list" | awk '{ total += $1 } END { print total }')
}
