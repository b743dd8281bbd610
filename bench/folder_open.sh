#!/usr/bin/env bash
# Times dbfsql opening folders of many tables: each folder holds TABLES copies of one small
# FoxPro 2 table (FPT memo, CDX tag on NAME), and `dbfsql FOLDER "select 1"` runs ROUNDS
# times on each. Every table of a folder is opened and declared to SQLite before the first
# statement, so this is the start-up cost a folder of that size adds to every statement a
# fresh process runs. Prints per folder the median wall and CPU time and the peak memory.
#
#   bench/folder_open.sh [BUILD_DIR] [ROUNDS] [TABLES...]
#       defaults: build 9 1 40 400
#
# The folders are kept in /tmp/xb-folder-open-TABLES. A folder just made is left to settle
# for a few seconds first, as a folder of old data is: names not found exactly (a table's
# .cpg) are looked up in a kept listing of a folder whose names last changed (modification
# and inode change time) at least three seconds before.
set -euo pipefail
build=${1:-build}
rounds=${2:-9}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 40 400)
dbfsql="$build/cli/dbfsql"
run_timed="$build/bench/xb_run_timed"
for tool in "$dbfsql" "$run_timed"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

seed=/tmp/xb-folder-open-seed
if [ ! -f "$seed/t.dbf" ]; then
  rm -rf "$seed"
  mkdir -p "$seed"
  "$dbfsql" --dialect FoxPro2 "$seed" \
    "create table t (ID numeric(10), NAME char(30), CITY char(20), NOTE memo)" \
    "create index NAME on t (NAME)" \
    "insert into t (ID, NAME, CITY, NOTE) values (1, 'Ann', 'Oslo', 'first'), (2, 'Bob', 'Rome', 'second')" \
    >/dev/null
fi

printf '%-8s %9s %9s %8s\n' tables "wall s" "cpu s" "peak MB"
for n in "${counts[@]}"; do
  dir=/tmp/xb-folder-open-$n
  if [ "$(find "$dir" -maxdepth 1 -name '*.dbf' 2>/dev/null | wc -l)" -ne "$n" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    for i in $(seq 1 "$n"); do
      for ext in dbf fpt cdx; do cp "$seed/t.$ext" "$dir/t$i.$ext"; done
    done
    sleep 4
  fi
  walls=() cpus=() peak=0
  for _ in $(seq 1 "$rounds"); do
    "$run_timed" "$dir.time" "$dbfsql" "$dir" "select 1" >/dev/null
    read -r wall cpu kb <"$dir.time"
    walls+=("$wall") cpus+=("$cpu")
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-8s %9.4f %9.4f %8.1f\n' "$n" "$(median "${walls[@]}")" "$(median "${cpus[@]}")" \
    "$(awk -v k="$peak" 'BEGIN {print k / 1024}')"
done
