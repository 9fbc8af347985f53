#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json on the crafted images of builder/hostile_images.h, which make a few bytes of the
# file stand many times in the answer, and on 96 sections over the same raw bytes beside one
# section over them: for each run its exit status, peak memory, processor time (user and system,
# steadier than wall time on a shared machine) and the length of its line, side by side with the
# Python module's vantor.examine (its answer's length as JSON), a baseline build (BASELINE, e.g.
# one before the budgets) and python3-pefile loading the same file whole, in one run. Each run is held to 3 GiB of address space and 120 s. Not a test: it
# prints figures and passes or fails nothing.
#   [BASELINE=path/to/vantor-json] bash bench/hostile_images.sh [SECTIONS_MIB [IMAGE...]]
# SECTIONS_MIB (default 64) is the size of the two section images; IMAGE names the images to run
# (make_hostile_image --list, overlapping-sections, one-section), by default all.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sections_mib="${1:-64}"
shift $(($# > 0 ? 1 : 0))
baseline="${BASELINE:-}"
chosen=("$@")

bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev time \
  python3-pefile pybind11-dev python3-dev
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=ON -DVANTOR_PYTHON=ON >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json _vantor make_hostile_image >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_image="$root/build/bench/make_hostile_image"
images=()
for name in $("$make_image" --list); do
  [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $name "* ]] || continue
  "$make_image" "$name" "$work/$name.exe"
  images+=("$name")
done
for mode in overlapping-sections one-section; do
  [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $mode "* ]] || continue
  "$make_image" "$mode" "$sections_mib" "$work/$mode-$sections_mib-MiB.exe"
  images+=("$mode-$sections_mib-MiB")
done

# Runs the command with its output to out.txt; prints status, peak MiB, processor seconds and the
# output's length as table cells.
measure() {
  local status=0
  (ulimit -v $((3 * 1024 * 1024)); /usr/bin/time -f '%M %U %S' -o "$work/time.txt" \
    timeout 120 "$@" >"$work/out.txt" 2>/dev/null) || status=$?
  [ "$status" = 124 ] && status="killed at 120 s"
  read -r peak_kib user system < <(tail -1 "$work/time.txt")
  printf '%s | %.1f MiB | %.2f s | %s' "$status" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" \
    "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$(stat -c %s "$work/out.txt")"
}

examine='import json, sys, vantor; print(json.dumps(vantor.examine(sys.argv[1]), ensure_ascii=False, separators=(",", ":")))'
pefile_load='import pefile, sys; pe = pefile.PE(sys.argv[1]); print(pe.get_imphash())'
echo "| image | file | program | status | peak memory | processor time | output bytes |"
echo "|---|---:|---|---|---:|---:|---:|"
for name in "${images[@]}"; do
  file="$work/$name.exe"
  size=$(stat -c %s "$file")
  echo "| $name | $size | vantor-json | $(measure "$root/build/vantor-json" -j 1 "$file") |"
  echo "| | | vantor.examine | $(PYTHONPATH="$root/build/python" measure /usr/bin/python3 -c "$examine" "$file") |"
  if [ -n "$baseline" ]; then echo "| | | baseline | $(measure "$baseline" -j 1 "$file") |"; fi
  echo "| | | pefile | $(measure /usr/bin/python3 -c "$pefile_load" "$file") |"
done
