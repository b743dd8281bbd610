#!/usr/bin/env bash
# Builds the project (installing what is missing) and runs it on FOLDER.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh run
cmake -S . -B build -DXB_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
if [ -x build/cli/dbfsql ]; then
  exec build/cli/dbfsql "${1:-examples}" "select * from task"
fi
echo "xbase_sql $(grep -m1 -o 'VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f2)"
