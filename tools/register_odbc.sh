#!/usr/bin/env bash
# Registers the DBF folder ODBC driver with unixODBC (odbcinst -i -d).
# Usage: tools/register_odbc.sh [LIBRARY] [NAME]
#   LIBRARY  the driver library (default: the installed one, else the one in build/)
#   NAME     the driver name applications give in DRIVER={...} (default: DBF Folder)
# System-wide registration needs root. To register somewhere else (tests, a user's own
# set-up) point ODBCSYSINI at a folder first: its odbcinst.ini is the one written.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
library="${1:-}"
name="${2:-DBF Folder}"
if [ -z "$library" ]; then
  for candidate in /usr/local/lib/odbc/libdbfodbc.so "$here/build/odbcdriver/libdbfodbc.so"; do
    if [ -f "$candidate" ]; then
      library="$candidate"
      break
    fi
  done
fi
if [ -z "$library" ] || [ ! -f "$library" ]; then
  echo "register_odbc.sh: driver library not found (build it: cmake --build build --target dbfodbc)" >&2
  exit 1
fi
if ! command -v odbcinst >/dev/null; then
  echo "register_odbc.sh: odbcinst is missing (apt-get install odbcinst unixodbc)" >&2
  exit 1
fi
library="$(cd "$(dirname "$library")" && pwd)/$(basename "$library")"
template="$(mktemp)"
trap 'rm -f "$template"' EXIT
cat >"$template" <<INI
[$name]
Description = Folders of DBF tables (dBase, FoxPro, HiPer-Six) with SQL
Driver = $library
Setup =
UsageCount = 1
INI
odbcinst -i -d -f "$template" >/dev/null
echo "Registered ODBC driver \"$name\": $library"
