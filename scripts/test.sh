#!/usr/bin/env bash
# Builds and runs every test on a fresh machine.
#
#   scripts/test.sh                 all stages
#   STAGES="release" scripts/test.sh   only some of: release asan tsan fuzz windows
#                                      arm64 packages
#   FUZZ_SECONDS=600 scripts/test.sh   let each fuzzer run longer (default 60)
#
# Stages:
#   release   g++, RelWithDebInfo: the whole test suite (with HAProxy
#             installed for the test of replicas behind it)
#   asan      clang with AddressSanitizer + UndefinedBehaviorSanitizer: the
#             whole suite, then the QuickLZ suites again with the codec's
#             portable forms (ORVIK_QLZ_PORTABLE)
#   tsan      clang with ThreadSanitizer: the tests labelled concurrent (the
#             cases that exercise threads, see tests/CMakeLists.txt)
#   fuzz      clang libFuzzer targets, each for FUZZ_SECONDS seconds (logs in
#             build/fuzz/logs, crash inputs in build/fuzz/artifacts)
#   windows   mingw-w64 cross build of the DLL, search_agent.exe and the tests;
#             the tests, the export table and search_agent.exe against the
#             Linux search_server, under Wine (scripts/windows-check.sh)
#   arm64     aarch64 cross build of the library, search_agent and the tests;
#             the codec, wire, socket, GB2312, string and query suites under
#             qemu-user, the query suites against the Linux search_server
#   packages  the Debian packages (scripts/package.sh, lintian), installed
#             with apt-get, used, and purged again (scripts/packages-check.sh;
#             needs root)
#
# Each stage prints its wall time at its end, and a table of all stages
# closes the run. Stages choose their tests by ctest label (ctest -L), and
# build the programs of a label through its tests_<label> target.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
STAGES=${STAGES:-"release asan tsan fuzz windows arm64 packages"}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}

"$top/scripts/install-deps.sh"

# shellcheck source=lib.sh
. "$top/scripts/lib.sh"
clang_args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
asan_args=(-DCMAKE_BUILD_TYPE=Debug -DORVIK_BUILD_BENCH=OFF "${clang_args[@]}"
           "-DORVIK_SANITIZE=address,undefined")
asan_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# The build machine's search_server, search_agent and library, which the
# cross builds' checks talk to and compare with.
build_release_programs() {
  configure_tree build/release "${release_args[@]}"
  build_tree build/release search_server search_agent OrvikAgentAPI
}

# Wall time of each stage, printed at its end and as a table at the end of
# the run (also when a stage fails).
stage_times=()
stage=
stage_start=$SECONDS
run_start=$SECONDS
report_times() {
  local status=$?
  echo "=== stage times"
  local line
  for line in "${stage_times[@]}"; do printf '  %-10s %6s s\n' $line; done
  [ $status -eq 0 ] || [ -z "$stage" ] ||
    printf '  %-10s %6s s  FAILED\n' "$stage" $((SECONDS - stage_start))
  printf '  %-10s %6s s\n' total $((SECONDS - run_start))
}
trap report_times EXIT

for stage in $STAGES; do
  echo "=== stage: $stage ==="
  stage_start=$SECONDS
  case $stage in
    release)
      "$top/scripts/install-deps.sh" haproxy  # for the HAProxyReplicas test
      configure_tree build/release "${release_args[@]}"
      build_tree build/release
      ctest --test-dir build/release --output-on-failure -j "$JOBS"
      ;;
    asan)
      configure_tree build/asan "${asan_args[@]}"
      build_tree build/asan
      env "${asan_env[@]}" ctest --test-dir build/asan --output-on-failure -j "$JOBS"
      echo "--- the QuickLZ suites with the codec's portable forms"
      configure_tree build/asan-portable "${asan_args[@]}" -DORVIK_QLZ_PORTABLE=ON
      build_tree build/asan-portable tests_quicklz
      env "${asan_env[@]}" ctest --test-dir build/asan-portable --output-on-failure -j "$JOBS" \
        -L '^quicklz$' --no-tests=error
      ;;
    tsan)
      configure_tree build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=OFF \
        "${clang_args[@]}" -DORVIK_SANITIZE=thread
      build_tree build/tsan tests_concurrent
      TSAN_OPTIONS="halt_on_error=1 suppressions=$top/tests/tsan.supp" \
        ctest --test-dir build/tsan --output-on-failure -j "$JOBS" -L '^concurrent$' --no-tests=error
      ;;
    fuzz)
      configure_tree build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_FUZZ=ON \
        "${clang_args[@]}" -DORVIK_SANITIZE=address,undefined
      build_tree build/fuzz
      # Each fuzzer's whole output goes to build/fuzz/logs/NAME.log and a
      # crash's input to build/fuzz/artifacts/NAME-crash-..., never into the
      # checkout. A fuzzer that passes shows the end of its log (its final
      # stats); one that fails shows all of it (the crash report and stack).
      mkdir -p build/fuzz/logs build/fuzz/artifacts
      for fuzzer in build/fuzz/fuzz/*_fuzz; do
        [ -x "$fuzzer" ] || continue
        name=$(basename "$fuzzer")
        corpus=build/fuzz/corpus/$name
        log=build/fuzz/logs/$name.log
        mkdir -p "$corpus"
        seeds=()
        [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
        echo "--- $name for ${FUZZ_SECONDS}s (log: $log)"
        if "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
             -artifact_prefix="build/fuzz/artifacts/$name-" \
             "$corpus" "${seeds[@]}" >"$log" 2>&1; then
          tail -n 15 "$log"
        else
          cat "$log"
          echo "$name failed: its log is $log, its crash input under build/fuzz/artifacts/" >&2
          exit 1
        fi
      done
      ;;
    windows)
      "$top/scripts/install-deps.sh" windows
      build_release_programs
      configure_tree build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw-w64-x86_64.cmake"
      build_tree build/windows
      JOBS=$JOBS "$top/scripts/windows-check.sh" build/windows build/release
      ;;
    arm64)
      "$top/scripts/install-deps.sh" arm64
      build_release_programs
      configure_tree build/arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_BENCH=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/aarch64-linux-gnu.cmake" \
        -DORVIK_HOST_SEARCH_SERVER="$top/build/release/Src/SearchServer/search_server"
      # The library, search_agent and the test programs of the suites that run
      # (in a cross build each test is one program, named as it).
      arm64_labels='^(quicklz|wire|socket|gb2312|strings|query)$'
      mapfile -t arm64_tests < <(ctest --test-dir build/arm64 -N -L "$arm64_labels" |
        sed -n 's/^ *Test *#[0-9]*: //p')
      [ ${#arm64_tests[@]} -gt 0 ] || { echo "no arm64 tests labelled $arm64_labels" >&2; exit 1; }
      build_tree build/arm64 OrvikAgentAPI search_agent orvik_query_example "${arm64_tests[@]}"
      for built in build/arm64/libOrvikAgentAPI.so build/arm64/search_agent; do
        readelf -h "$built" | grep -q 'Machine: *AArch64' ||
          { echo "$built is not an arm64 program" >&2; exit 1; }
      done
      ctest --test-dir build/arm64 --output-on-failure -j "$JOBS" -L "$arm64_labels" \
        --no-tests=error
      ;;
    packages)
      "$top/scripts/install-deps.sh" packages
      JOBS=$JOBS "$top/scripts/package.sh"
      "$top/scripts/packages-check.sh" build/packages
      ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
  stage_times+=("$stage $((SECONDS - stage_start))")
  echo "=== stage $stage: $((SECONDS - stage_start)) s"
  stage=
done
echo "=== all stages passed: $STAGES ==="
