#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, when it
# is missing. Says clearly and fails when it cannot.
set -euo pipefail
need=()
for pkg in cmake g++ make libgtest-dev libbenchmark-dev nasm strace; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null || { echo "apt-get update failed" >&2; exit 1; }
  apt-get install -y -qq "${need[@]}" </dev/null || { echo "could not install: ${need[*]}" >&2; exit 1; }
fi
