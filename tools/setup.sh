#!/usr/bin/env bash
# Installs the Debian packages the project needs, quietly and only when missing.
# Usage: tools/setup.sh [test|run|fuzz]   (default: test)
set -euo pipefail
mode="${1:-test}"
case "$mode" in
  test | run | fuzz) ;;
  *) echo "usage: $0 [test|run|fuzz]" >&2; exit 2 ;;
esac
# Building: the compiler and CMake, the SQLite header (the library itself is loaded at run
# time with dlopen, never linked), the ODBC headers the driver's entry points are typed with,
# Qt 6 Widgets for the viewer, Google Benchmark for bench/, libedit for dbfsql's line editing
# and history.
want=(cmake g++ make libsqlite3-dev libsqlite3-0 qt6-base-dev libbenchmark-dev unixodbc-dev
      libedit-dev pkg-config)
if [ "$mode" = fuzz ]; then
  # tools/fuzz.sh: clang with libFuzzer and its sanitizer runtimes; the seed script. No Qt
  # and no benchmarks in that build.
  want=(cmake g++ make libsqlite3-dev libsqlite3-0 unixodbc-dev libedit-dev pkg-config clang-14
        libclang-rt-14-dev python3)
fi
if [ "$mode" = test ]; then
  want+=(libgtest-dev libgmock-dev)
  # Independent readers the tests compare our written files with, and a headless X server
  # (xvfb-run needs xauth) for the viewer's tests.
  want+=(python3 python3-dbf python3-dbfread gdal-bin xvfb xauth)
  # tools/check_format.sh; a compiler cache for the two trees test.sh builds
  want+=(clang-format ccache)
  # dbfsql's .dump is loaded into both by its round-trip test.
  want+=(sqlite3 postgresql)
  # bench/native_ratio.sh reads peak memory through GNU time.
  want+=(time)
  # The ODBC driver and driver mode: the driver manager (loaded at run time, never linked),
  # its headers for the driver's entry-point types, odbcinst and isql, pyodbc as a client and
  # a second, independent driver (SQLite's) for the client layer's tests.
  want+=(unixodbc unixodbc-dev odbcinst python3-pyodbc libsqliteodbc)
fi
missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Please install as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)  # sudo drops the environment
fi
export DEBIAN_FRONTEND=noninteractive
# A stale or missing package list must not stop the install; the install itself reports.
"${sudo_cmd[@]}" apt-get update -q >/dev/null || echo "apt-get update failed; trying anyway" >&2
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
