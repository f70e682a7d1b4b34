#!/usr/bin/env bash
# Installs the build's tools and libraries from Debian's packages when any is
# missing. Does nothing on a machine that already has them.
#
#   scripts/install-deps.sh           the Linux build's packages
#   scripts/install-deps.sh windows   those of the Windows cross build and its
#                                     tests: mingw-w64 (POSIX threads) and Wine
#   scripts/install-deps.sh haproxy   HAProxy, for the test of replicas behind it
set -euo pipefail
if [ "${1:-}" = windows ]; then
  packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
  options=(--no-install-recommends)
elif [ "${1:-}" = haproxy ]; then
  packages=(haproxy)
  options=(--no-install-recommends)
else
  packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev
            libbenchmark-dev libsqlite3-dev python3 python3-pytest
            python3-pip)
  options=()
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${options[@]}" "${missing[@]}"
