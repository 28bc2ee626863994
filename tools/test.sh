#!/usr/bin/env bash
# Configures, builds and runs every test: the normal build (build/) and the
# README's DOSBox batch lines run in DOSBox with it, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# each fuzz target for a short while when clang is present, the release
# builds and packages (tools/test-release.sh), then the Windows leg
# (tools/test-windows.sh). Every CMake build it makes treats warnings as
# errors (KOLVA_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

echo "== build and test (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== the README's batch lines for --no-collect in DOSBox"
tools/test-dosbox.sh build

echo "== build and test under the sanitizers (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOLVA_SANITIZE=ON -DKOLVA_BENCH=OFF \
  -DKOLVA_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets"
  fuzz/run.sh
fi

echo "== release builds and packages"
tools/test-release.sh build
tools/test-windows.sh
echo "== all tests passed"
