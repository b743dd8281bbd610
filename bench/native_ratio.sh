#!/usr/bin/env bash
# Times dbfsql on a generated task table against the sqlite3 shell on the same rows in a
# native SQLite table, whole processes, in alternating rounds, and prints the median ratio
# ours / native per query. The machine is shared: alternating rounds and the median keep
# a neighbour's burst from landing on one side only.
#
#   bench/native_ratio.sh [BUILD_DIR] [ROWS] [ROUNDS]     (defaults: build 1000000 7)
#
# Needs the sqlite3 shell (tools/setup.sh test installs it). The folder is kept in
# /tmp/xb-native-ratio-ROWS so that a second run skips generating and importing.
set -euo pipefail
build=${1:-build}
rows=${2:-1000000}
rounds=${3:-7}
dbfsql="$build/cli/dbfsql"
gen="$build/bench/xb_bench_gen"
for tool in "$dbfsql" "$gen"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "missing the sqlite3 shell" >&2; exit 2; }

dir=/tmp/xb-native-ratio-$rows
if [ ! -f "$dir/native.db" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/folder"
  "$gen" "$dir/folder" "$rows" --no-index >/dev/null
  # The memo column stays out: the comparison is about the fixed-width fields.
  "$dbfsql" -m csv "$dir/folder" \
    "select ID, NAME, CITY, AMOUNT, BORN, ACTIVE from task" >"$dir/task.csv"
  sqlite3 "$dir/native.db" <<EOF
create table task(ID integer, NAME text, CITY text, AMOUNT real, BORN text, ACTIVE integer);
.import --csv --skip 1 $dir/task.csv task
EOF
fi

queries=(
  "count-city|select count(*) from task where CITY = 'Oslo'"
  "sum|select sum(AMOUNT) from task"
  "export-csv|select ID, NAME, CITY, AMOUNT, BORN, ACTIVE from task"
)

now() { date +%s.%N; }
printf '%-12s %10s %10s %8s\n' query "ours s" "native s" ratio
for entry in "${queries[@]}"; do
  name=${entry%%|*}
  sql=${entry#*|}
  ratios=()
  ours_all=()
  native_all=()
  for ((r = 0; r < rounds; r++)); do
    t0=$(now)
    "$dbfsql" -m csv "$dir/folder" "$sql" >/dev/null
    t1=$(now)
    sqlite3 -csv -header "$dir/native.db" "$sql" >/dev/null
    t2=$(now)
    ours=$(awk "BEGIN {print $t1 - $t0}")
    native=$(awk "BEGIN {print $t2 - $t1}")
    ours_all+=("$ours")
    native_all+=("$native")
    ratios+=("$(awk "BEGIN {print $ours / $native}")")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  printf '%-12s %10.3f %10.3f %7.2fx\n' "$name" "$(median "${ours_all[@]}")" \
    "$(median "${native_all[@]}")" "$(median "${ratios[@]}")"
done
