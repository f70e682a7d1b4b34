#!/usr/bin/env bash
# Installs the build into a staging prefix, then builds two programs against
# the installed files only: a C program with pkg-config's flags and a C++
# program through the CMake package. Both must link and run.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
here=$2/tests/install
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/prefix" >/dev/null
libdir=$(dirname "$(find "$stage/prefix" -name 'libOrvikAgentAPI.so' | head -n 1)")
test -n "$libdir"
test -L "$libdir/libOrvikAgentAPI.so"          # development link
ls "$libdir"/libOrvikAgentAPI.so.1 >/dev/null   # SONAME link
test -f "$stage/prefix/include/orvik/OrvikAgentAPI.h"
test -f "$stage/prefix/include/orvik/Utility.h"

# C, through pkg-config. Run in a scratch folder: the library may log there.
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir "$stage/run"
cc -std=c11 -Wall -Wextra -Werror -o "$stage/consumer_c" "$here/consumer.c" \
  $(pkg-config --cflags --libs OrvikAgentAPI)
(cd "$stage/run" && LD_LIBRARY_PATH=$libdir "$stage/consumer_c")

# C++, through the CMake package.
cmake -S "$here" -B "$stage/cxx" -DCMAKE_PREFIX_PATH="$stage/prefix" >/dev/null
cmake --build "$stage/cxx" >/dev/null
(cd "$stage/run" && LD_LIBRARY_PATH=$libdir "$stage/cxx/consumer_cpp")
grep -q 'Host IP or Port ID is invalid!' "$stage/run"/*.err
echo "install test passed"
