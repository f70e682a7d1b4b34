#!/usr/bin/env bash
# Builds and runs every test on a fresh machine.
#
#   scripts/test.sh                 all stages
#   STAGES="release" scripts/test.sh   only some of: release asan tsan fuzz windows
#   FUZZ_SECONDS=600 scripts/test.sh   let each fuzzer run longer (default 60)
#
# Stages:
#   release  g++, RelWithDebInfo: the whole test suite
#   asan     clang with AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite
#   tsan     clang with ThreadSanitizer: the tests whose names contain "Concurrent"
#   fuzz     clang libFuzzer targets, each for FUZZ_SECONDS seconds
#   windows  mingw-w64 cross build of the DLL, search_agent.exe and the tests;
#            the tests, the export table and search_agent.exe against the
#            Linux search_server, under Wine (scripts/windows-check.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
STAGES=${STAGES:-"release asan tsan fuzz windows"}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}

"$top/scripts/install-deps.sh"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

configure_build() {  # dir, then cmake arguments
  local dir=$1; shift
  cmake -S "$top" -B "$dir" "${generator[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

for stage in $STAGES; do
  echo "=== stage: $stage ==="
  case $stage in
    release)
      configure_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
      ctest --test-dir build/release --output-on-failure -j "$JOBS"
      ;;
    asan)
      configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DORVIK_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DORVIK_SANITIZE=address,undefined
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/asan --output-on-failure -j "$JOBS"
      ;;
    tsan)
      configure_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DORVIK_SANITIZE=thread
      TSAN_OPTIONS=halt_on_error=1 \
        ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -R Concurrent
      ;;
    fuzz)
      configure_build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DORVIK_SANITIZE=address,undefined
      for fuzzer in build/fuzz/fuzz/*_fuzz; do
        [ -x "$fuzzer" ] || continue
        name=$(basename "$fuzzer")
        corpus=build/fuzz/corpus/$name
        mkdir -p "$corpus"
        seeds=()
        [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
        echo "--- $name for ${FUZZ_SECONDS}s"
        "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
          "$corpus" "${seeds[@]}" 2>&1 | tail -n 15
        test "${PIPESTATUS[0]}" -eq 0
      done
      ;;
    windows)
      "$top/scripts/install-deps.sh" windows
      # The Linux search_server, search_agent and library to compare with.
      cmake -S "$top" -B build/release "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
      cmake --build build/release -j "$JOBS" --target search_server search_agent OrvikAgentAPI
      configure_build build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw-w64-x86_64.cmake"
      JOBS=$JOBS "$top/scripts/windows-check.sh" build/windows build/release
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "=== all stages passed: $STAGES ==="
