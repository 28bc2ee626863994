#!/usr/bin/env bash
# Runs the batch lines that README.md gives for --no-collect ("The BBS's
# batch line for --no-collect") in DOSBox, headless, as TriBBS's batch file
# would after the door, in each case the README names: the door's files
# handed over whole; nothing touched while message files wait in kolva's
# home; no file made when the home directory is missing or the door is
# empty. Then kolva --no-collect --quiet posts what was handed over. Takes
# the build directory holding kolva and kolva-sample (default build/).
# Installs DOSBox when it is missing. Ends with "dosbox checks passed", or
# names the first check that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
tools/install-deps.sh dosbox
for program in kolva kolva-sample; do
  [ -x "$build/$program" ] || { echo "test-dosbox: no $build/$program; build it first" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolva-dosbox-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "test-dosbox: $*" >&2
  exit 1
}
passed() { printf '  ok  %s\n' "$*"; }

# The lines as the README shows them, indented four spaces, in DOS text.
awk '/^### The BBS.s batch line for --no-collect/ { section = 1 }
     section && /^    @echo off/ { block = 1 }
     block { sub(/^    /, ""); printf "%s\r\n", $0 }
     block && /^:kolvaend/ { exit }' README.md >"$scratch/HANDOFF.BAT"
grep -q ':kolvaend' "$scratch/HANDOFF.BAT" || fail "no batch lines found in README.md"
grep -qi 'copy' "$scratch/HANDOFF.BAT" || fail "the README's batch lines copy nothing"

# A fresh drive C: with the sample BBS, kolva's home and the door's files.
fresh() {
  rm -rf "$scratch/c"
  "$build/kolva-sample" make "$scratch/c" >/dev/null
  cp "$scratch/HANDOFF.BAT" "$scratch/c/HANDOFF.BAT"
}
# Runs HANDOFF.BAT in DOSBox with drive C: on the tree, then leaves.
handoff() {
  cat >"$scratch/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[autoexec]
mount c "$scratch/c"
c:
call C:\\HANDOFF.BAT
exit
CONF
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf "$scratch/dosbox.conf" \
    >"$scratch/dosbox.log" 2>&1 || fail "DOSBox did not run: $(tail -5 "$scratch/dosbox.log")"
}
# Every file under the tree with its bytes' checksum, and every directory.
listing() { (cd "$scratch/c" && find . -path ./HANDOFF.BAT -prune -o -print | LC_ALL=C sort | while read -r f; do
  if [ -f "$f" ]; then echo "$f $(md5sum <"$f" | cut -d' ' -f1)"; else echo "$f/"; fi
done); }
messages() { find "$scratch/c/$1" -maxdepth 1 -iname 'sdmsg.*' -printf '%f\n' | LC_ALL=C sort | tr '\n' ' '; }
# Runs the lines on the tree as it stands and fails unless they left every
# file and directory of it as it was.
handoff_touches_nothing() {
  local before
  before=$(listing)
  handoff
  [ "$(listing)" = "$before" ] || fail "the lines changed the tree: $(diff <(echo "$before") <(listing))"
}

echo "== the door's files handed over"
fresh
sent=$(messages DOOR)
[ -n "$sent" ] || fail "the sample door holds no message file"
for f in "$scratch"/c/DOOR/*; do cp "$f" "$scratch/$(basename "$f").sent"; done
handoff
[ -z "$(messages DOOR)" ] || fail "left in the door: $(messages DOOR)"
[ "$(messages KOLVA | tr 'a-z' 'A-Z')" = "$(echo "$sent" | tr 'a-z' 'A-Z')" ] ||
  fail "the home directory holds $(messages KOLVA), the door held $sent"
for f in "$scratch"/*.sent; do
  name=$(basename "$f" .sent)
  copy=$(find "$scratch/c/KOLVA" -maxdepth 1 -iname "$name")
  cmp -s "$f" "$copy" || fail "$name was not handed over whole"
done
passed "DOSBox moved $sent whole from C:\\DOOR to C:\\KOLVA"

echo "== kolva --no-collect --quiet posts them"
status=0
(cd "$scratch/c/KOLVA" && env -u COMSPEC DOS_DRIVE_C="$scratch/c" "$root/$build/kolva" --no-collect --quiet) \
  >"$scratch/kolva.out" 2>"$scratch/kolva.err" || status=$?
[ "$status" -eq 0 ] || fail "kolva ended with status $status: $(cat "$scratch/kolva.err")"
[ ! -s "$scratch/kolva.err" ] || fail "kolva: $(cat "$scratch/kolva.err")"
count=$(echo "$sent" | wc -w)
[ "$(grep -c ' posted sdmsg\.' "$scratch/kolva.out")" -eq "$count" ] || fail "kolva: $(cat "$scratch/kolva.out")"
grep -q " posted $count messages into conference 1, " "$scratch/kolva.out" || fail "no summary: $(cat "$scratch/kolva.out")"
[ -z "$(messages KOLVA)" ] || fail "left in the home directory: $(messages KOLVA)"
passed "kolva posted the $count messages the batch lines handed over"

echo "== nothing touched while a message file waits in the home directory"
fresh
printf 'JOHN smith\r\nstill waiting\r\n' >"$scratch/c/KOLVA/SDMSG.1"
handoff_touches_nothing
passed "the waiting SDMSG.1 and the door's files are as they were"

echo "== the home directory missing"
fresh
rm -rf "$scratch/c/KOLVA"
handoff_touches_nothing
passed "no file made in its place, the door's files kept"

echo "== an empty door"
fresh
rm -f "$scratch"/c/DOOR/*
handoff_touches_nothing
passed "nothing made anywhere"

echo "dosbox checks passed"
