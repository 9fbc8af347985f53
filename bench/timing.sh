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

# The Debian packages that hold the real-world images (tests/realworld/packages.txt), into the
# array packages; $root is the source tree.
read_real_world_packages() {
  read -r -a packages <<<"$(sed 's/#.*//' "$root/tests/realworld/packages.txt" | tr '\n' ' ')"
}

# The PE images of those packages, one path a line.
real_world_images() {
  /usr/bin/python3 "$root/tests/realworld/list_images.py"
}

# Lists the real-world images (tests/realworld/, installed) in the file $list, one path a line,
# and sets $images to their number and $bytes to their total size.
list_real_world_images() {
  real_world_images >"$list"
  images=$(wc -l <"$list")
  bytes=$(xargs -d '\n' stat -c %s <"$list" | awk '{ total += $1 } END { print total }')
}
