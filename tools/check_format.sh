#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says (clang-format --dry-run),
# listing what differs. Formatting is part of review, not a matter of taste per file:
# run `clang-format -i FILE` (Debian's clang-format, which tools/setup.sh installs).
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check_format.$$; then
  grep 'error:' /tmp/check_format.$$ | cut -d: -f1 | sort | uniq -c >&2
  rm -f /tmp/check_format.$$
  echo "Sources not formatted as .clang-format says: run clang-format -i on the files above." >&2
  exit 1
fi
rm -f /tmp/check_format.$$
