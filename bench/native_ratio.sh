#!/usr/bin/env bash
# Times dbfsql on a generated task table against the sqlite3 shell on the same rows in a
# native SQLite table, whole processes, in alternating rounds, and prints per query the
# median time of each side, the median ratio ours / native, the ratio of the best times and
# each side's peak resident memory. The machine may be shared: alternating rounds and the
# median keep a neighbour's burst from landing on one side only, and the best times are
# what is left when the neighbours are quiet.
#
#   bench/native_ratio.sh [BUILD_DIR] [ROWS] [ROUNDS] [DIALECT]
#       defaults: build 1000000 7 FoxPro2 (the dialect of the insert table)
#
# Needs the sqlite3 shell (tools/setup.sh test installs it). The folder is kept in
# /tmp/xb-native-ratio-ROWS so that a second run skips generating and importing; the
# table has an index tag on NAME (the native table an index on NAME) for the lookups.
set -euo pipefail
build=${1:-build}
rows=${2:-1000000}
rounds=${3:-7}
dialect=${4:-FoxPro2}
dbfsql="$build/cli/dbfsql"
gen="$build/bench/xb_bench_gen"
run_timed="$build/bench/xb_run_timed"
for tool in "$dbfsql" "$gen" "$run_timed"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done
command -v sqlite3 >/dev/null || { echo "missing the sqlite3 shell" >&2; exit 2; }

dir=/tmp/xb-native-ratio-$rows-tagged
if [ ! -f "$dir/native.db" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/folder"
  "$gen" "$dir/folder" "$rows" >/dev/null
  # The memo column stays out: the comparison is about the fixed-width fields.
  "$dbfsql" -m csv "$dir/folder" \
    "select ID, NAME, CITY, AMOUNT, BORN, ACTIVE from task" >"$dir/task.csv"
  sqlite3 "$dir/native.db" <<SQL
create table task(ID integer, NAME text, CITY text, AMOUNT real, BORN text, ACTIVE integer);
.import --csv --skip 1 $dir/task.csv task
create index task_name on task(NAME);
SQL
  rm -f "$dir/task.csv"
fi

# NAME values are "N" + 7 digits over a permutation of the row numbers: the middle name
# and a range of 1% of the rows exist in tables of every size the generator writes.
mid=$(printf 'N%07d' $((rows / 2)))
lo=$(printf 'N%07d' $((rows / 2)))
hi=$(printf 'N%07d' $((rows / 2 + rows / 100 - 1)))
inserts=100000
insert_sql="insert into ins (ID, NAME, CITY, NOTE)
  with recursive n(i) as (select 1 union all select i + 1 from n where i < $inserts)
  select i, 'name ' || (i * 7919 % $inserts), 'city ' || (i % 97), 'note of row ' || i from n"
# The columns both tables have (ours also has the memo column NOTES, which the native table
# leaves out): every query that returns rows names them, so both sides return the same.
cols="ID, NAME, CITY, AMOUNT, BORN, ACTIVE"
queries=(
  "count-city|select count(*) from task where CITY = 'Oslo'"
  "sum|select sum(AMOUNT) from task"
  "group-by|select CITY, count(*), avg(AMOUNT) from task group by CITY"
  "order-limit|select $cols from task order by NAME limit 100"
  "order-city|select $cols from task order by CITY limit 100"
  "export-csv|select $cols from task"
  "lookup|select $cols from task where NAME = '$mid'"
  "range-1pct|select count(*), sum(AMOUNT) from task where NAME between '$lo' and '$hi'"
  "insert-100k|$insert_sql"
)
# The native side of the insert: the same table with two indexes, in a fresh file.
native_insert_setup="create table ins(ID integer, NAME text, CITY text, NOTE text);
create index ins_name on ins(NAME); create index ins_city on ins(CITY);"
ours_insert_setup="create table ins (ID numeric(10), NAME char(30), CITY char(20), NOTE memo);
create index NAME on ins (NAME); create index CITY on ins (CITY)"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
least() { printf '%s\n' "$@" | sort -g | head -1; }
# Runs "$@" with standard output dropped; prints "WALL_SECONDS CPU_SECONDS PEAK_KB" (CPU:
# user + system, which a busy neighbour does not stretch). xb_run_timed reads the clock
# around the program alone, not around starting a timer and a clock program as well.
timed() {
  "$run_timed" "$dir/time.out" "$@" >/dev/null
  cat "$dir/time.out"
}

printf '%-12s %9s %9s %7s %9s %9s %7s %7s %8s %8s\n' query "ours s" "native s" ratio \
  "ours cpu" "nat. cpu" "cpu r." "best r." "ours MB" "nat. MB"
declare -A ours_median
for entry in "${queries[@]}"; do
  # NAME|SQL[^^NATIVE SQL]: a different native text only where the native table would
  # otherwise answer from an index that our side lacks for that query. ORDER BY NAME reads
  # the tag on our side and the index on the native side; ORDER BY CITY sorts on both.
  name=${entry%%|*}
  sql=${entry#*|}
  native_sql=$sql
  if [[ $sql == *"^^"* ]]; then
    native_sql=${sql#*^^}
    sql=${sql%%^^*}
  fi
  ratios=() ours_all=() native_all=() cpu_ratios=() ours_cpu=() native_cpu=()
  ours_kb=0 native_kb=0
  for ((r = 0; r < rounds; r++)); do
    if [ "$name" = insert-100k ]; then
      rm -rf "$dir/ins" "$dir/ins.db"
      mkdir -p "$dir/ins"
      "$dbfsql" --dialect "$dialect" "$dir/ins" "$ours_insert_setup" >/dev/null
      sqlite3 "$dir/ins.db" "$native_insert_setup"
      read -r ours oc kb < <(timed "$dbfsql" "$dir/ins" "$sql")
      read -r native nc nkb < <(timed sqlite3 "$dir/ins.db" "$native_sql")
      got=$("$dbfsql" -m csv "$dir/ins" "select count(*) from ins" | tail -1 | tr -d '\r')
      [ "$got" = "$inserts" ] || { echo "insert-100k: dbfsql stored $got rows" >&2; exit 1; }
    else
      read -r ours oc kb < <(timed "$dbfsql" -m csv "$dir/folder" "$sql")
      read -r native nc nkb < <(timed sqlite3 -csv -header "$dir/native.db" "$native_sql")
    fi
    ours_all+=("$ours")
    native_all+=("$native")
    ((kb > ours_kb)) && ours_kb=$kb
    ((nkb > native_kb)) && native_kb=$nkb
    ratios+=("$(awk "BEGIN {print $ours / ($native > 0 ? $native : 0.001)}")")
    ours_cpu+=("$oc")
    native_cpu+=("$nc")
    cpu_ratios+=("$(awk "BEGIN {print $oc / ($nc > 0 ? $nc : 0.001)}")")
  done
  ours_median[$name]=$(median "${ours_all[@]}")
  # A neighbour on a shared machine only ever adds time: the best wall time of each side
  # is the figure least disturbed by it.
  best_ratio=$(awk "BEGIN {print $(least "${ours_all[@]}") / $(least "${native_all[@]}")}")
  printf '%-12s %9.4f %9.4f %6.2fx %9.4f %9.4f %6.2fx %6.2fx %8.1f %8.1f\n' "$name" \
    "${ours_median[$name]}" "$(median "${native_all[@]}")" "$(median "${ratios[@]}")" \
    "$(median "${ours_cpu[@]}")" "$(median "${native_cpu[@]}")" "$(median "${cpu_ratios[@]}")" \
    "$best_ratio" "$(awk "BEGIN {print $ours_kb / 1024}")" "$(awk "BEGIN {print $native_kb / 1024}")"
done
rm -rf "$dir/ins" "$dir/ins.db" "$dir/time.out"
# The lookup through the tag against the unindexed filtered count, both ours, same run.
printf 'lookup / count-city (ours): %.3f (%.4f s / %.4f s)\n' \
  "$(awk "BEGIN {print ${ours_median[lookup]} / ${ours_median[count-city]}}")" \
  "${ours_median[lookup]}" "${ours_median[count-city]}"
