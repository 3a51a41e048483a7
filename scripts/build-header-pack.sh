#!/usr/bin/env bash
# Builds the C and C++ header pack of the judge's environment (Linux on 64-bit Arm) from Debian's
# arm64 cross packages: usage build-header-pack.sh OUTPUT.tar.gz
set -euo pipefail
out=$1
cross=/usr/aarch64-linux-gnu/include
gcc_dir=$(ls -d /usr/lib/gcc-cross/aarch64-linux-gnu/*/include 2>/dev/null | sort -V | tail -n1 || true)
if [[ ! -d $cross/c++ || -z $gcc_dir ]]; then
  echo "build-header-pack: the arm64 cross headers are missing (scripts/deps.sh installs them)" >&2
  exit 1
fi
gcc_version=$(basename "$(dirname "$gcc_dir")")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/usr/include" "$stage/usr/lib/gcc/aarch64-linux-gnu/$gcc_version"
cp -rL "$cross/." "$stage/usr/include/"
cp -rL "$gcc_dir" "$stage/usr/lib/gcc/aarch64-linux-gnu/$gcc_version/include"
{
  echo "header pack for aarch64-linux-gnu"
  dpkg-query -W -f='${Package} ${Version}\n' libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross \
    libgcc-12-dev-arm64-cross linux-libc-dev-arm64-cross 2>/dev/null || true
} > "$stage/VORLA_HEADER_PACK_MANIFEST.txt"
mkdir -p "$(dirname "$out")"
# Regular files and folders only: the client refuses link entries.
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime='2024-01-01 00:00Z' \
  -czf "$out.tmp" VORLA_HEADER_PACK_MANIFEST.txt usr
mv "$out.tmp" "$out"
