#!/usr/bin/env bash
# Rebuilds the sample folders of examples/ (the viewer's task list) from the project's own
# table, memo and index classes: examples/task.dbf (FoxPro 2, .fpt, .cdx) and
# examples/dbase/task.dbf (dBase IV, .dbt, .mdx). Usage: tools/make_examples.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake -S . -B "$build" -DXB_BUILD_APP=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target make_examples >/dev/null
"$build/app/make_examples" examples
