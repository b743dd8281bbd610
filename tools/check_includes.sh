#!/usr/bin/env bash
# Fails when a room includes a header of a room above it (DESIGN.md's dependency table).
# The linker catches upward calls between libraries; this catches header-only ones.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [contract]="contract"
  [dbf/memo]="dbf/memo contract"
  [dbf/index]="dbf/index vquery/records contract"
  [dbf/table]="dbf/table dbf/memo dbf/index vquery/records contract"
  [vquery/records]="vquery/records contract"
  [sqlite]="sqlite contract"
  [vquery]="vquery vquery/records sqlite contract"
  [engine]="engine vquery vquery/records sqlite dbf/table dbf/index dbf/memo contract"
  [provider]="provider engine contract"
  [cli]="cli provider contract"
  [app]="app provider contract"
)
status=0
for room in "${!allowed[@]}"; do
  [ -d "$room" ] || continue
  for f in $(find "$room" -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cpp' | grep -v '_test\.cpp$'); do
    while IFS= read -r inc; do
      target=$(dirname "$inc")
      ok=0
      for a in ${allowed[$room]}; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok = 0 ]; then
        echo "$f includes \"$inc\": $room may not use $target"
        status=1
      fi
    done < <(grep -oE '^#include "[^"]+"' "$f" | sed -E 's/#include "([^"]+)"/\1/' | grep '/' || true)
  done
done
exit $status
