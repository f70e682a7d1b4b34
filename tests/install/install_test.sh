#!/usr/bin/env bash
# Installs the build into a staging prefix, then builds programs against the
# installed files only: the README's example with the README's own build
# lines, a C program with pkg-config's flags and a C++ program through the
# CMake package. All must link and run.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
here=$src/tests/install
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/prefix" >/dev/null
libdir=$(dirname "$(find "$stage/prefix" -name 'libOrvikAgentAPI.so' | head -n 1)")
test -n "$libdir"
test -L "$libdir/libOrvikAgentAPI.so"          # development link
ls "$libdir"/libOrvikAgentAPI.so.1 >/dev/null   # SONAME link
inc=$stage/prefix/include
test -f "$inc/orvik/OrvikAgentAPI.h"
test -f "$inc/orvik/OrvikVersion.h"
test -f "$inc/orvik/Utility.h"
# Nothing but the orvik folder on a caller's include path, and no header
# whose symbols the library keeps to itself.
test "$(ls "$inc")" = orvik
test ! -e "$inc/orvik/Global.h"
test ! -e "$inc/orvik/scompat.h"

# The installed search_agent finds the library through its own rpath.
found=$(cd / && env -u LD_LIBRARY_PATH ldd "$stage/prefix/bin/search_agent")
grep -q "=> $stage/prefix/bin/../lib/libOrvikAgentAPI.so.1" <<<"$found"

export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir "$stage/run"

# The README's example, built with exactly the README's lines, runs without
# LD_LIBRARY_PATH (the rpath finds the library); port -1 is refused locally.
block() {  # marker name: the fenced block between <!-- name --> and <!-- /name -->
  awk -v start="<!-- $1" -v stop="<!-- /$1 -->" '
    index($0, stop) == 1 { inside = 0 }
    inside && !/^```/ { print }
    index($0, start) == 1 { inside = 1 }' "$src/README.md"
}
mkdir "$stage/readme"
block embed-example > "$stage/readme/app.c"
block embed-build > "$stage/readme/build.sh"
test -s "$stage/readme/app.c" && test -s "$stage/readme/build.sh"
(cd "$stage/readme" && bash -euo pipefail build.sh)
printed=$(cd "$stage/run" && "$stage/readme/app" abc -1)
grep -q '(no reply' <<<"$printed"

# C, through pkg-config. Run in a scratch folder: the library may log there.
cc -std=c11 -Wall -Wextra -Werror -o "$stage/consumer_c" "$here/consumer.c" \
  $(pkg-config --cflags --libs OrvikAgentAPI)
(cd "$stage/run" && LD_LIBRARY_PATH=$libdir "$stage/consumer_c")

# C++, through the CMake package.
cmake -S "$here" -B "$stage/cxx" -DCMAKE_PREFIX_PATH="$stage/prefix" >/dev/null
cmake --build "$stage/cxx" >/dev/null
(cd "$stage/run" && LD_LIBRARY_PATH=$libdir "$stage/cxx/consumer_cpp")
grep -q 'Host IP or Port ID is invalid!' "$stage/run"/*.err

# The C header as a caller of the C calls includes it: every C and C++
# standard, with and without exceptions, pedantic, warnings as errors.
printf '#include <orvik/OrvikAgentAPI.h>\nint main(void) { return orvik_strerror(0) == 0; }\n' \
  > "$stage/header.c"
compilers=(cc)
command -v clang >/dev/null && compilers+=(clang)
for compiler in "${compilers[@]}"; do
  for std in c89 c99 c11 c17; do
    "$compiler" -std=$std -pedantic -Wall -Wextra -Werror -I"$inc" -c "$stage/header.c" \
      -o "$stage/header.o" || { echo "OrvikAgentAPI.h fails as $std ($compiler)" >&2; exit 1; }
  done
  for std in c++11 c++14 c++17 c++20; do
    for exceptions in -fexceptions -fno-exceptions; do
      "$compiler" -x c++ -std=$std $exceptions -pedantic -Wall -Wextra -Werror -I"$inc" \
        -c "$stage/header.c" -o "$stage/header.o" ||
        { echo "OrvikAgentAPI.h fails as $std $exceptions ($compiler)" >&2; exit 1; }
    done
  done
done

# The C++ wrapper, without exceptions, through pkg-config: a refused call
# gives its code and reason and no text.
cat > "$stage/wrapper.cpp" <<'CPP'
#include <orvik/orvik.hpp>
#include <cstdio>
int main() {
  orvik::Reply r = orvik::Query("127.0.0.1", -1, orvik::SearchRequest("tea"));
  std::printf("%d %s|%zu\n", r.status(), r.message().c_str(), r.text().size());
  return r ? 1 : 0;
}
CPP
for std in c++17 c++20; do
  c++ -std=$std -fno-exceptions -pedantic -Wall -Wextra -Werror -o "$stage/wrapper" \
    "$stage/wrapper.cpp" $(pkg-config --cflags --libs OrvikAgentAPI)
  printed=$(cd "$stage/run" && LD_LIBRARY_PATH=$libdir "$stage/wrapper")
  test "$printed" = "-1 query refused: port outside 0..65535|0"
done
echo "install test passed"
