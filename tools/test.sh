#!/usr/bin/env bash
# Configures, builds and runs every test: the normal build (build/), each of
# its test programs once more whole, its tests shuffled and repeated three
# times (state left behind by one test or one import shows there), the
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

# The crash and fault sweeps over the batch sizes start thousands of
# processes and keep no state between tests: they run once, above.
once='*EveryBatchSize*:Crash.WithoutTheJournal*'

echo "== each test program whole, shuffled and repeated three times (build/)"
shuffled="$PWD/build/shuffled"
rm -rf "$shuffled" && mkdir -p "$shuffled"
started=$(date +%s)
# One program a job, in its own directory as CTest runs it; a failing
# program's log (with the shuffle's seed) is shown whole.
xargs -P "$jobs" -I{} bash -c 'program={}; log='"$shuffled"'/$(basename "$program").log
  (cd "$(dirname "$program")" && "$program" --gtest_shuffle --gtest_repeat=3 \
    --gtest_filter="-'"$once"'") >"$log" 2>&1 ||
    echo "$program" >>'"$shuffled"'/failed' <build/test-programs.txt
if [ -s "$shuffled/failed" ]; then
  while IFS= read -r program; do
    echo "---- $program --gtest_shuffle --gtest_repeat=3"
    cat "$shuffled/$(basename "$program").log"
  done <"$shuffled/failed"
  echo "shuffled and repeated: $(wc -l <"$shuffled/failed") program(s) failed"
  exit 1
fi
echo "shuffled and repeated: $(wc -l <build/test-programs.txt) programs passed in $(($(date +%s) - started)) s"

echo "== the README's batch lines for --no-collect in DOSBox"
tools/test-dosbox.sh build

echo "== build and test under the sanitizers (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOLVA_SANITIZE=ON -DKOLVA_BENCH=OFF \
  -DKOLVA_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs" -E 'EveryBatchSize|WithoutTheJournal')

if [ -x fuzz/run.sh ]; then
  echo "== fuzz targets"
  fuzz/run.sh
fi

echo "== release builds and packages"
tools/test-release.sh build
tools/test-windows.sh
echo "== all tests passed"
