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

# Options are given in full every time: run.sh shares build/ and its cached choices
# (no tests, no -Werror) must not carry over.
cmake -S . -B build -DXB_WERROR=ON -DXB_BUILD_TESTS=ON -DXB_BUILD_APP=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")

# The sanitized tree builds libraries and tests, not the Qt viewer.
cmake -S . -B build-asan -DXB_SANITIZE=ON -DXB_WERROR=ON -DXB_BUILD_TESTS=ON -DXB_BUILD_APP=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan &&
   ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --no-tests=error --output-on-failure -j"$jobs")
echo "All tests passed."
