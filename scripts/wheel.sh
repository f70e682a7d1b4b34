#!/usr/bin/env bash
# Builds the Python wheel that carries the library:
#   build/packages/orvik-<version>-py3-none-<platform>.whl
# holding the orvik package and libOrvikAgentAPI.so.1 built in Release.
# Installing it needs no compiler, no network and no ORVIK_LIBRARY:
#   pip install --no-index build/packages/orvik-*.whl
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-$top/build/packages}
# shellcheck source=lib.sh
. "$top/scripts/lib.sh"
configure_tree build/wheel -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF
build_tree build/wheel OrvikAgentAPI
library=$(find build/wheel -maxdepth 1 -name 'libOrvikAgentAPI.so.1' | head -n 1)
test -n "$library" || { echo "libOrvikAgentAPI.so.1 was not built" >&2; exit 1; }
mkdir -p "$out"
wheel=$(cd python && python3 -c '
import sys, orvik_build
print(orvik_build.build_wheel(sys.argv[1], {"library": sys.argv[2]}))' "$out" "$top/$library")
echo "$out/$wheel"
