#!/usr/bin/env bash
# Builds each libFuzzer target with clang++ (fuzzer, address and undefined
# sanitizers) through CMake into build-fuzz/ and runs it for FUZZ_SECONDS (30
# by default), starting from a copy of its stored corpus in
# fuzz/corpus/<name>/. Skips with a message when clang++ is absent. Findings
# are left in build-fuzz/<name>.findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

names=(lzss_expand lzss_roundtrip run)

clang=${CLANGXX:-clang++}
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "fuzz: $clang not found; fuzz targets skipped"
  exit 0
fi
clang_c=${CLANGC:-${clang/clang++/clang}}
seconds=${FUZZ_SECONDS:-30}
out=build-fuzz

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKOLVA_LIBFUZZER=ON \
  -DKOLVA_TESTS=OFF -DKOLVA_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target "${names[@]/%/_fuzz}"

for name in "${names[@]}"; do
  echo "== fuzz $name (${seconds} s)"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus" "$out/$name.findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  "$out/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/$name.findings/" "$corpus"
done
echo "== fuzz targets ran clean"
