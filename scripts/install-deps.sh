#!/usr/bin/env bash
# Installs the build's tools and libraries from Debian's packages when any is
# missing. Does nothing on a machine that already has them (no apt-get update
# either).
#
#   scripts/install-deps.sh           the Linux build's packages
#   scripts/install-deps.sh windows   those of the Windows cross build and its
#                                     tests: mingw-w64 (POSIX threads) and Wine
#   scripts/install-deps.sh arm64     those of the arm64 cross build and its
#                                     tests: Debian's aarch64 g++ and qemu-user
#   scripts/install-deps.sh packages  Debian's packaging tools: debhelper,
#                                     dh-python, lintian, pkg-config
#   scripts/install-deps.sh haproxy   HAProxy, for the test of replicas behind it
set -euo pipefail
options=()
case "${1:-}" in
  windows)
    packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
    options=(--no-install-recommends) ;;
  arm64)
    packages=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user)
    options=(--no-install-recommends) ;;
  packages)
    packages=(debhelper dh-python lintian pkgconf dpkg-dev fakeroot)
    options=(--no-install-recommends) ;;
  haproxy)
    packages=(haproxy)
    options=(--no-install-recommends) ;;
  "")
    packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev
              libbenchmark-dev libsqlite3-dev python3 python3-pytest
              python3-pip python3-venv libedit-dev libc-ares-dev locales libssl-dev
              openssl) ;;
  *) echo "unknown package set: $1 (none, windows, arm64, packages or haproxy)" >&2; exit 2 ;;
esac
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
