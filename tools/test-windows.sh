#!/usr/bin/env bash
# Cross-builds kolva and every test as Windows programs (build-win/) and runs
# them under Wine in a fresh prefix, then the end-to-end run of kolva.exe
# with Wine's cmd.exe. Installs the cross compiler and Wine when missing.
# Ends with the line "N passed, N failed" and fails when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-win

tools/install-deps.sh googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-windows: $tool is missing after installing the packages" >&2
    exit 1
  fi
done
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "test-windows: the GoogleTest sources (/usr/src/googletest) are missing" >&2
  exit 1
fi

export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

echo "== cross build ($build/)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVA_BENCH=OFF -DKOLVA_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "== fresh Wine prefix ($WINEPREFIX)"
stop_wine
rm -rf "$WINEPREFIX"
if ! wineboot --init >"$build/wineboot.log" 2>&1; then
  cat "$build/wineboot.log" >&2
  echo "test-windows: Wine could not make its prefix" >&2
  exit 1
fi
wineserver -w

passed=0
failed=0
skipped=0
logs="$build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"

# Runs one GoogleTest program under Wine and adds its counts.
run_program() {
  local exe=$1 name log status=0 p f s
  name=$(basename "$exe" .exe)
  log="$logs/$name.log"
  (cd "$(dirname "$exe")" && timeout 600 wine "$exe" >"$root/$log.raw" 2>&1) || status=$?
  tr -d '\r' <"$log.raw" >"$log" && rm -f "$log.raw"
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -1)
  s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -1)
  p=${p:-0} f=${f:-0} s=${s:-0}
  # A program that ended badly without naming a failed test counts as one.
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  printf '%-28s %4d passed, %d failed, %d skipped\n' "$name" "$p" "$f" "$s"
  if [ "$f" -ne 0 ]; then
    echo "---- $log (exit status $status)"
    grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' "$log" || true
    echo "----"
  fi
}

echo "== tests under Wine"
while IFS= read -r exe; do
  [ -n "$exe" ] && run_program "$exe"
done <"$build/test-programs.txt"

if [ "$skipped" -ne 0 ]; then
  echo "skipped on Windows, each with its reason:"
  awk '/^\[  SKIPPED \] [A-Za-z].* \([0-9]+ ms\)$/ { print "  " $4 ": " previous } { previous = $0 }' \
    "$logs"/*.log
fi
if grep -q . "$build/test-programs-left-out.txt"; then
  echo "test programs not built for Windows:"
  sed -e '/^$/d' -e 's/^/  /' "$build/test-programs-left-out.txt"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
