#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Real-world conformance: runs vantor's four commands on every PE image that a set of Debian
# packages ships and compares the answers with pefile's, then checks that vantor-json's object for
# each image agrees with those four answers (see tests/realworld/README.md).
# Arguments are passed on to compare.py (--verbose, --jobs N, --timeout S, more images).
set -euo pipefail
cd "$(dirname "$0")/../.."

# The packages whose PE images are examined.
read -r -a packages <<<"$(sed 's/#.*//' tests/realworld/packages.txt | tr '\n' ' ')"
bash scripts/install-deps.sh clang cmake make libgtest-dev libclang-rt-14-dev nlohmann-json3-dev \
  libexpat1-dev nettle-dev libarchive-dev libzstd-dev liblz4-dev python3 python3-pefile pybind11-dev \
  python3-dev libtlsh-dev libssl-dev osslsigncode openssl python3-yara "${packages[@]}"
# The signed images of Debian's boot packages, fetched and unpacked (not installed): every stage
# that takes paths examines them too.
set -- "$@" "$(bash tests/realworld/fetch_signed.sh)"

# The tool under AddressSanitizer and UndefinedBehaviorSanitizer, in the sanitizer build of
# scripts/test-sanitizers.sh (same configuration): a real image that makes it read out of bounds
# fails the run even when the output happens to look right.
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOR_SANITIZE=ON -DVANTOR_PYTHON=ON >/dev/null
cmake --build build-asan --target vantor vantor-json --parallel "$(nproc)" >/dev/null

# Every image through each byte source of the library, in the same build: one read per field
# (vantor's), the block cache (vantor-json's) and memory must answer alike, byte for byte.
cmake --build build-asan --target compare_reads --parallel "$(nproc)" >/dev/null
/usr/bin/python3 tests/realworld/list_images.py | ASAN_OPTIONS=detect_leaks=0 build-asan/tests/compare_reads

# The Python module, sanitized in the same build and loaded into Debian's python3 after the
# sanitizers' runtime, against vantor-json on every image: from files, threads and memory.
cmake --build build-asan --target _vantor --parallel "$(nproc)" >/dev/null
/usr/bin/python3 tests/realworld/list_images.py |
  LD_PRELOAD="$(clang++ -print-file-name="libclang_rt.asan-$(uname -m).so")" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=build-asan/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 tests/realworld/python_module.py --vantor-json build-asan/vantor-json

# vantor-json --archives over every image packed into one zip and one tar: each member's object
# must be the image's object as a file (tests/realworld/archive_agreement.py).
/usr/bin/python3 tests/realworld/list_images.py |
  /usr/bin/python3 tests/realworld/archive_agreement.py --vantor-json build-asan/vantor-json

bash tests/realworld/import_tables.sh build-asan/vantor-json "${packages[@]}"
bash tests/realworld/directories.sh build-asan/vantor-json "${packages[@]}"
package_options=()
for package in "${packages[@]}"; do package_options+=(--package "$package"); done
/usr/bin/python3 tests/realworld/resources_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
bash scripts/install-deps.sh lld osslsigncode openssl && /usr/bin/python3 tests/realworld/image_facts.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
# Every anomaly worked out again from pefile, over the images, the samples, the fuzz regressions and
# images crafted from the samples.
/usr/bin/python3 tests/realworld/anomalies_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
# Every mitigation against the options of images linked here with clang and lld-link, and worked out
# again from pefile's fields on the images.
bash scripts/install-deps.sh clang lld osslsigncode openssl python3-pefile && /usr/bin/python3 tests/realworld/mitigations_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
bash scripts/install-deps.sh python3-ssdeep python3-tlsh && /usr/bin/python3 tests/realworld/hashes_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
# Our ssdeep against python3-ssdeep on a generated table of edge inputs, each given whole and in
# other pieces, in the same sanitizer build.
cmake --build build-asan --target ssdeep_of --parallel "$(nproc)" >/dev/null
/usr/bin/python3 tests/realworld/ssdeep_agreement.py --ssdeep-of build-asan/tests/ssdeep_of
# The dotnet member of every managed image against pefile, and Mono's pedump and monodis; mcs
# compiles a few more assemblies.
bash scripts/install-deps.sh mono-utils mono-mcs && /usr/bin/python3 tests/realworld/dotnet_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
# Signatures against osslsigncode and yara's pe module, on the signed images and on images signed
# here by tests/signing/sign_images.py.
/usr/bin/python3 tests/realworld/signatures_agreement.py --vantor-json build-asan/vantor-json "${package_options[@]}" "$@"
# Real images cut at every 256 bytes: where pefile answers, vantor-json's members answer too.
/usr/bin/python3 tests/realworld/cut_images.py --vantor-json build-asan/vantor-json
# vantor.dask_scan on a real local cluster (a scheduler and two worker processes on this machine)
# over every image: output, messages and exit status must be vantor-json -'s, line for line
# (tests/python/test_dask_scan.py). The module and vantor-json of the Release build, where the
# interpreter and the Dask processes run as they do for users.
bash scripts/install-deps.sh g++ pybind11-dev python3-dev python3-pytest python3-distributed
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_PYTHON=ON >/dev/null
cmake --build build --target vantor-json _vantor --parallel "$(nproc)" >/dev/null
image_list=$(mktemp)
trap 'rm -f "$image_list"' EXIT
/usr/bin/python3 tests/realworld/list_images.py >"$image_list"
VANTOR_REALWORLD_LIST="$image_list" VANTOR_JSON="$PWD/build/vantor-json" PYTHONPATH="$PWD/build/python" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider -k real_world_images \
  tests/python/test_dask_scan.py
rm -f "$image_list"

exec /usr/bin/python3 tests/realworld/compare.py --vantor build-asan/vantor --vantor-json build-asan/vantor-json \
  "${package_options[@]}" "$@"
