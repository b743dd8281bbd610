#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: in the normal build
# and in an AddressSanitizer/UndefinedBehaviorSanitizer build. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh test
tools/check_includes.sh
jobs=$(nproc)

cmake -S . -B build -DXB_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")

# The sanitized tree builds libraries and tests, not the Qt viewer.
cmake -S . -B build-asan -DXB_SANITIZE=ON -DXB_WERROR=ON -DXB_BUILD_APP=OFF \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --no-tests=error --output-on-failure -j"$jobs")
echo "All tests passed."
