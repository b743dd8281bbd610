#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each for a
# bounded time, printing the executions per target.
#
# Usage: tools/fuzz.sh [TARGET|all] [SECONDS]      (default: all targets, 60 s each)
#   TARGET: table, memo, index or query (fuzz/CMakeLists.txt says what each reads)
#
# Inputs that grow coverage collect in build-fuzz/corpus/TARGET. Seeds come from fuzz/seeds
# (committed), from the real-file corpus (../shared/corpus or $XB_CORPUS_DIR, copied into
# build-fuzz/seeds by tools/fuzz_seeds.py when it is there) and fuzz/regressions. A crash,
# hang, leak or sanitizer report leaves its input in build-fuzz/artifacts/TARGET/ and the
# log in build-fuzz/logs/TARGET.log; the script then exits non-zero after the other targets.
# Make such an input a fixture: fuzz/regressions/TARGET/<short name>.
#
# XB_FUZZ_KEEP_GOING=1 runs libFuzzer in fork mode, which carries on after a fault and so
# collects every fault of a long run (each with its input) instead of stopping at the first.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(table memo index query)
which="${1:-all}"
seconds="${2:-60}"
if [ "$which" != all ]; then
  case " ${targets[*]} " in
    *" $which "*) targets=("$which") ;;
    *) echo "usage: $0 [table|memo|index|query|all] [SECONDS]" >&2; exit 2 ;;
  esac
fi
case "$seconds" in
  '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;;
esac

tools/setup.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DXB_FUZZ=ON -DXB_BUILD_TESTS=OFF -DXB_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("xb_fuzz_$t"); done
cmake --build build-fuzz -j"$(nproc)" --target "${build_targets[@]}"

corpus="${XB_CORPUS_DIR:-../shared/corpus}"
if [ -d "$corpus" ]; then
  rm -rf build-fuzz/seeds
  python3 tools/fuzz_seeds.py build-fuzz/seeds "$corpus" >/dev/null
else
  echo "No real-file corpus at $corpus: fuzzing from the committed seeds only."
fi

status=0
mkdir -p build-fuzz/logs
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  # libFuzzer adds new inputs to the first folder only; the others are read.
  dirs=("build-fuzz/corpus/$t" "fuzz/seeds/$t")
  for d in "build-fuzz/seeds/$t" "fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  mode=()
  if [ "${XB_FUZZ_KEEP_GOING:-0}" = 1 ]; then
    mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  log="build-fuzz/logs/$t.log"
  touch "build-fuzz/logs/$t.start"
  echo "Fuzzing $t for $seconds s ..."
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "build-fuzz/fuzz/xb_fuzz_$t" "${mode[@]}" -max_total_time="$seconds" -timeout=25 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" "${dirs[@]}" \
       >"$log" 2>&1; then
    result="no crash"
  else
    result="FAULT: input in build-fuzz/artifacts/$t/, report in $log"
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ -z "$execs" ]; then  # a crash ends without the final statistics, and so does fork mode
    execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  fi
  faults=$(find "build-fuzz/artifacts/$t" -type f -newer "build-fuzz/logs/$t.start" | wc -l)
  if [ "$faults" -gt 0 ]; then
    result="FAULT: $faults inputs in build-fuzz/artifacts/$t/, reports in $log"
    status=1
  fi
  units=$(find "build-fuzz/corpus/$t" -type f | wc -l)
  echo "$t: ${execs:-0} executions, $units inputs in build-fuzz/corpus/$t, $result"
done
exit $status
