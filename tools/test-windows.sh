#!/usr/bin/env bash
# Cross-builds kolva and every test as Windows programs (build-win/) and runs
# them under Wine in a fresh prefix, then the end-to-end run of kolva.exe
# with Wine's cmd.exe, then makes the Windows zip from a lean Release cross
# build (build-win-release/) and runs the kolva.exe it holds. Installs the
# cross compiler and Wine when missing. Ends with the line "N passed, N
# failed" and fails when any test failed.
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
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVA_BENCH=OFF -DKOLVA_FUZZ=OFF -DKOLVA_WERROR=ON >/dev/null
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
  (cd "$(dirname "$exe")" && timeout 1800 wine "$exe" >"$root/$log.raw" 2>&1) || status=$?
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

# A sysop's run: the sample BBS on Wine's drive C:, kolva.cfg naming C:\KOLVA
# and C:\DOOR, kolva.exe started in C:\KOLVA; its own interpreter runs kolva.bat.
sample_run() {
  local c="$WINEPREFIX/drive_c" raw="$logs/sample-run.raw" log="$logs/sample-run.log"
  local status=0 problems=() sent delivered left
  wine "$build/kolva-sample.exe" make 'C:' >"$raw" 2>&1 || problems+=("kolva-sample make failed")
  sent=$(find "$c/DOOR" -maxdepth 1 -name 'sdmsg.*' | wc -l)
  (cd "$c/KOLVA" && timeout 300 wine "$root/$build/kolva.exe") >>"$raw" 2>&1 || status=$?
  wine "$build/kolva-sample.exe" show 'C:' >>"$raw" 2>&1 || problems+=("kolva-sample show failed")
  tr -d '\r' <"$raw" >"$log" && rm -f "$raw"
  [ "$status" -eq 0 ] || problems+=("kolva.exe ended with status $status")
  [ "$sent" -gt 0 ] || problems+=("the sample door held no message file")
  delivered=$(grep -c ' Send to: ' "$log" || true)
  [ "$delivered" -eq "$sent" ] || problems+=("$delivered delivery lines for $sent files")
  left=$(find "$c/DOOR" "$c/KOLVA" -maxdepth 1 \( -iname 'sdmsg.*' -o -iname kolva.bat \
    -o -iname kolva.11b \) -printf '%P ')
  [ -z "$left" ] || problems+=("left behind: $left")
  grep -q "Posted into conference 1: $sent message(s)" "$log" ||
    problems+=("the base does not hold $sent new messages")
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-28s %4d passed, %d failed (%d door files moved and posted)\n' sample-run 1 0 "$sent"
  else
    failed=$((failed + 1))
    printf '%-28s %4d passed, %d failed\n' sample-run 0 1
    printf '  %s\n' "${problems[@]}"
    echo "---- $log"
    cat "$log"
    echo "----"
  fi
}

echo "== kolva.exe on the sample BBS, as a sysop runs it"
sample_run

# The zip a sysop downloads: the two programs of a Release cross build,
# stripped, beside README, the licence and a sample kolva.cfg, unpacked as a
# sysop does; its kolva.exe tells its version and its help under Wine.
zip_check() {
  local release=build-win-release problems=() version zip top listing expected exe out home door
  cmake -S . -B "$release" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKOLVA_TESTS=OFF -DKOLVA_BENCH=OFF -DKOLVA_FUZZ=OFF \
    -DKOLVA_WERROR=ON >/dev/null
  cmake --build "$release" -j "$(nproc)" --target kolva tbmsg
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")
  top="kolva-$version-win64"
  zip="$release/$top.zip"
  rm -f "$zip"
  (cd "$release" && cpack -G ZIP >"$root/$logs/cpack-zip.log" 2>&1) || problems+=("cpack -G ZIP failed")
  if [ -f "$zip" ]; then
    listing=$(cmake -E tar tf "$zip" | LC_ALL=C sort)
    expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/kolva.cfg" "$top/kolva.exe" \
      "$top/tbmsg.exe")
    [ "$listing" = "$expected" ] || problems+=("the zip holds: $(echo $listing)")
    rm -rf "$release/unzipped"
    mkdir -p "$release/unzipped"
    (cd "$release/unzipped" && cmake -E tar xf "$root/$zip")
    # The sample's directories in the short forms, which fit kolva.bat
    # wherever the folder lies (beside DOSBox's drive C:, say).
    read -r _ _ home door _ < <(tr -d '\r' <"$release/unzipped/$top/kolva.cfg")
    [ "$home $door" = '. ..\DOOR' ] || problems+=("the zip's kolva.cfg names $home $door, not . ..\\DOOR")
    for exe in kolva tbmsg; do
      if x86_64-w64-mingw32-objdump -h "$release/unzipped/$top/$exe.exe" | grep -q debug_; then
        problems+=("$exe.exe in the zip is not stripped")
      fi
    done
    out=$(wine "$release/unzipped/$top/kolva.exe" --version 2>>"$logs/zip-run.log" | tr -d '\r') ||
      problems+=("kolva.exe --version failed (see $logs/zip-run.log)")
    [ "$out" = "kolva $version" ] || problems+=("kolva.exe --version says: $out")
    out=$(wine "$release/unzipped/$top/kolva.exe" '/?' 2>>"$logs/zip-run.log" | tr -d '\r' | head -1) || true
    [ "$out" = "Usage: kolva [OPTION]..." ] || problems+=("kolva.exe /? begins: $out")
  else
    problems+=("cpack made no $zip")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-28s %4d passed, %d failed (%s, %s bytes)\n' windows-zip 1 0 "$zip" "$(wc -c <"$zip")"
  else
    failed=$((failed + 1))
    printf '%-28s %4d passed, %d failed\n' windows-zip 0 1
    printf '  %s\n' "${problems[@]}"
  fi
}

echo "== the Windows zip (build-win-release/)"
zip_check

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
