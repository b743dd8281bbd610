#!/usr/bin/env bash
# Source checks the compiler and linker cannot make:
#  1. No room includes a header of a room above it (DESIGN.md's dependency table). The linker
#     catches upward calls between libraries; this catches header-only ones. Tests may also
#     include testing/, as may their support headers (*_test_util.h).
#  2. Table, memo and index bytes go through contract's file streams: no library room calls
#     fopen, the iostream file classes or the POSIX file calls itself, except the one real
#     file system in contract/file_system.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [contract]="contract"
  [dbf/memo]="dbf/memo vquery/records contract"
  [dbf/index]="dbf/index vquery/records contract"
  [dbf/table]="dbf/table dbf/memo dbf/index vquery/records contract"
  [vquery/records]="vquery/records contract"
  [sqlite]="sqlite contract"
  [vquery]="vquery vquery/records sqlite contract"
  [engine]="engine vquery vquery/records sqlite dbf/table dbf/index dbf/memo contract"
  [odbc]="odbc contract"
  [provider]="provider engine odbc contract"
  [odbcdriver]="odbcdriver provider contract"
  [cli]="cli provider contract"
  [app]="app provider contract"
  [fuzz]="fuzz provider engine vquery vquery/records sqlite dbf/table dbf/index dbf/memo contract"
)
status=0
for room in "${!allowed[@]}"; do
  [ -d "$room" ] || continue
  while IFS= read -r f; do
    permitted="${allowed[$room]}"
    case "$f" in *_test.cpp | *_test_util.h) permitted="$permitted testing" ;; esac
    while IFS= read -r inc; do
      target=$(dirname "$inc")
      ok=0
      for a in $permitted; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok = 0 ]; then
        echo "$f includes \"$inc\": $room may not use $target"
        status=1
      fi
    done < <(grep -oE '^#include "[^"]+"' "$f" | sed -E 's/#include "([^"]+)"/\1/' | grep '/' || true)
  done < <(find "$room" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) | sort)
done

file_calls='\bf(re)?open\b|std::(i|o)?fstream\b|::(open|read|write|pread|pwrite|lseek|ftruncate)[[:space:]]*\('
for room in contract dbf/memo dbf/index dbf/table vquery/records vquery sqlite engine odbc provider odbcdriver; do
  [ -d "$room" ] || continue
  while IFS= read -r f; do
    [ "$f" = contract/file_system.cpp ] && continue
    if hits=$(grep -nE "$file_calls" "$f"); then
      while IFS= read -r hit; do
        echo "$f:$hit: file access outside contract's file streams"
      done <<<"$hits"
      status=1
    fi
  done < <(find "$room" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) ! -name '*_test.cpp' | sort)
done
exit $status
