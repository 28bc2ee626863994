#!/usr/bin/env bash
# Configures, builds and runs every test: the normal build (build/), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# then each fuzz target for a short while when clang is present.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

echo "== build and test (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build and test under the sanitizers (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOLVA_SANITIZE=ON -DKOLVA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets"
  fuzz/run.sh
fi
tools/test-windows.sh
echo "== all tests passed"
