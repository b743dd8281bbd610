#!/usr/bin/env bash
# Builds the project (installing what is missing) and runs "select * from task" on FOLDER
# (default: the current folder) with the command-line shell.
set -euo pipefail
folder=$(realpath -m -- "${1:-.}")  # relative to the caller's folder, before the cd below
cd "$(dirname "$0")"
tools/setup.sh run
# Warnings never stop a user's build; tests are not needed to run.
cmake -S . -B build -DXB_WERROR=OFF -DXB_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
if [ -x build/cli/dbfsql ]; then
  exec build/cli/dbfsql "$folder" "select * from task"
fi
echo "xbase_sql $(sed -nE 's/^project\(.*VERSION ([0-9.]+).*/\1/p' CMakeLists.txt): the dbfsql shell is not built yet" >&2
exit 1
