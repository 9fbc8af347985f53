#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `pip install .` as doc/python.md tells it, with Debian's packages alone and without a network:
# from a copy of the source tree (the files git knows, no build folder) into a fresh virtual
# environment. Then the Python module's tests run against the installed package (PYTHONPATH
# unset), mypy finding its types through its py.typed, and vantor-json and the crafted-image
# maker of the normal build as the reference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh g++ cmake make nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev pybind11-dev python3-dev libtlsh-dev libssl-dev \
  \
  python3-venv python3-setuptools python3-wheel python3-pytest mypy git
bash scripts/build.sh >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/source"
/usr/bin/python3 -m venv --system-site-packages "$work/env"

# No network: in a network namespace of its own where the system allows one; pip's own settings
# (a configured index or wheel folder) are left out either way.
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi
(cd "$work/source" && env -u PIP_FIND_LINKS -u PIP_INDEX_URL -u PIP_EXTRA_INDEX_URL PIP_CONFIG_FILE=/dev/null \
  "${offline[@]}" "$work/env/bin/python" -m pip install --no-build-isolation --no-index .)

installed=$(cd "$work" && env/bin/python -c 'import vantor; print(vantor.__file__)')
case "$installed" in
  "$work"/env/lib/python3*/site-packages/vantor/__init__.py) echo "test-pip: installed $installed" ;;
  *) echo "test-pip: vantor is imported from $installed, not from the environment" >&2; exit 1 ;;
esac
env -u PYTHONPATH VANTOR_JSON="$root/build/vantor-json" \
  VANTOR_MAKE_HOSTILE_IMAGE="$root/build/bench/make_hostile_image" \
  "$work/env/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_module.py
