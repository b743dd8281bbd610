#!/usr/bin/env bash
# Builds the project (installing what is missing) and shows "select * from task" of FOLDER
# (default: the sample folder examples/): in the viewer when a display is available, else
# printed by the command-line shell dbfsql.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$(realpath -m -- "${1:-$here/examples}")  # relative to the caller's folder
cd "$here"
tools/setup.sh run
# Warnings never stop a user's build; tests are not needed to run.
cmake -S . -B build-run -DXB_WERROR=OFF -DXB_BUILD_TESTS=OFF -DXB_BUILD_APP=ON >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build-run -j"$(nproc)" --target dbfview >/dev/null
  exec build-run/app/dbfview "$folder"
fi
cmake --build build-run -j"$(nproc)" --target dbfsql >/dev/null
exec build-run/cli/dbfsql "$folder" "select * from task"
