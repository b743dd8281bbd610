#!/usr/bin/env bash
# Installs the Debian packages the project needs, quietly and only when missing.
# Usage: tools/setup.sh [test|run]
set -euo pipefail
want=(cmake g++ make libgtest-dev libgmock-dev libsqlite3-dev libsqlite3-0 libbenchmark-dev)
if [ "${1:-test}" = test ]; then
  # Independent readers that the tests compare our written files with.
  want+=(python3 python3-dbf python3-dbfread gdal-bin)
fi
want+=(qt6-base-dev xvfb xauth)
missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" != 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q >/dev/null || true
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
