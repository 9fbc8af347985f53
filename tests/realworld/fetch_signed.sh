#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fetches the packages of signed_packages.txt with apt-get download and unpacks their PE images
# (EFI programs and the kernel) into FOLDER, default build/realworld-signed; prints the folder.
# A folder already filled is kept: delete it to fetch again.
#   fetch_signed.sh [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
folder="$(realpath -m "${1:-$root/build/realworld-signed}")"
if [ -f "$folder/.complete" ]; then
  echo "$folder"
  exit 0
fi
read -r -a names <<<"$(sed 's/#.*//' "$root/tests/realworld/signed_packages.txt" | tr '\n' ' ')"
packages=()
for name in "${names[@]}"; do
  if [[ "$name" == *= ]]; then
    name=$(apt-cache depends "${name%=}" | sed -n 's/^ *Depends: //p' | head -n 1)
  fi
  packages+=("$name")
done
rm -rf "$folder"
mkdir -p "$folder/debs" "$folder/images"
# apt-get download writes into the working folder, as the unprivileged _apt user where it can.
chmod 777 "$folder/debs"
(cd "$folder/debs" && apt-get download -q "${packages[@]}" >&2)
for deb in "$folder"/debs/*.deb; do
  # Only the images: the kernel's modules would take hundreds of megabytes.
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$folder/images" --wildcards --no-anchored '*.efi.signed' 'vmlinuz-*' 2>/dev/null || true
done
rm -rf "$folder/debs"
touch "$folder/.complete"
echo "$folder"
