#!/usr/bin/env bash
# Installs what is missing, checks the sources, builds, and runs every test twice: in the
# normal build (warnings are errors) and in an AddressSanitizer/UndefinedBehaviorSanitizer
# build. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
tools/check_includes.sh
tools/check_format.sh
jobs=$(nproc)
# Clones in different folders share the compiler cache (tools/setup.sh installs ccache):
# paths below the clone are hashed relative to it, and the build folder is not hashed.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
start=$SECONDS

# run.sh builds in build-run/, so its choices never reach this tree. `ctest -LE slow` in
# build/ is the quick inner loop; here every test runs.
cmake -S . -B build -DXB_WERROR=ON -DXB_BUILD_TESTS=ON -DXB_BUILD_APP=ON -DXB_BUILD_BENCH=ON \
      >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")
echo "Normal build and tests: $((SECONDS - start)) s"

# The sanitized tree builds libraries and tests, not the Qt viewer or the benchmarks.
cmake -S . -B build-asan -DXB_SANITIZE=ON -DXB_WERROR=ON -DXB_BUILD_TESTS=ON -DXB_BUILD_APP=OFF \
      -DXB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan &&
   ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --no-tests=error --output-on-failure -j"$jobs")
echo "All tests passed ($((SECONDS - start)) s)."
