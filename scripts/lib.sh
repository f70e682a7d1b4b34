# shellcheck shell=bash
# Sourced by the scripts that build the tree: one way to configure and build.
#
#   configure_tree DIR [CMAKE_ARGUMENTS...]   configures the build folder DIR
#                                             (Ninja when it is installed)
#   build_tree DIR [TARGET...]                builds all of DIR, or the targets,
#                                             with $JOBS jobs (default: nproc)
#   release_args                              the release build's cmake
#                                             arguments (an array)
#
# configure_tree prints CMake's status lines (what was found, and what is
# not built and why: a missing Google Benchmark, libedit or pytest) and its
# errors, without the compiler and library probes; build_tree prints the
# build's output.

_orvik_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

configure_tree() {
  local dir=$1; shift
  local generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  echo "--- configuring $dir"
  cmake -S "$_orvik_top" -B "$dir" "${generator[@]}" "$@" |
    awk '!/^-- (Detecting|Check for working|Performing Test|Looking for)/'
  return "${PIPESTATUS[0]}"
}

build_tree() {
  local dir=$1; shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}"
}

# The release build: g++ (the compiler the packages are built with), with
# optimisation and debug information.
# shellcheck disable=SC2034  # used by the scripts that source this
release_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
