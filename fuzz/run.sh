#!/usr/bin/env bash
# Builds each libFuzzer target with clang++ (fuzzer, address and undefined
# sanitizers) into build-fuzz/ and runs it for FUZZ_SECONDS (30 by default),
# starting from a copy of its stored corpus in fuzz/corpus/<name>/. Skips with
# a message when clang++ is absent. Findings are left in build-fuzz/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."

# The libraries' sources, found afresh so that a new file is never left out;
# the command line (with its generated version header) is no part of the run.
codec_sources=$(echo codec/*.cpp)
kolva_sources=$(ls run/*.cpp bbsdata/*.cpp shareio/*.cpp codec/*.cpp platform/*.cpp \
  platform/posix/*.cpp | grep -v -e '^run/main\.cpp$' -e '^run/cli\.cpp$' | tr '\n' ' ')

# One line per target: its name, then its sources (relative to the repo).
targets=(
  "lzss_expand fuzz/lzss_expand_fuzz.cpp $codec_sources tests/codec/reference_lzss.cpp"
  "lzss_roundtrip fuzz/lzss_roundtrip_fuzz.cpp $codec_sources tests/codec/reference_lzss.cpp"
  "run fuzz/run_fuzz.cpp $kolva_sources tools/sample/tree.cpp"
)

clang=${CLANGXX:-clang++}
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "fuzz: $clang not found; fuzz targets skipped"
  exit 0
fi
seconds=${FUZZ_SECONDS:-30}
out=build-fuzz
mkdir -p "$out"

for line in "${targets[@]}"; do
  read -r name sources <<<"$line"
  echo "== fuzz $name (${seconds} s)"
  # shellcheck disable=SC2086
  "$clang" -std=c++20 -O1 -g -I. -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -o "$out/$name" $sources
  corpus="$out/corpus/$name"
  mkdir -p "$corpus" "$out/$name.findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  "$out/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/$name.findings/" "$corpus"
done
echo "== fuzz targets ran clean"
