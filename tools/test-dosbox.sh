#!/usr/bin/env bash
# Runs the batch lines that kolva --batch-lines prints for --no-collect in
# DOSBox, headless, as TriBBS's batch file would after the door, kolva
# taking drive C: from the very DOSBox configuration that runs them. First
# it checks that they are the lines README.md gives ("The BBS's batch line
# for --no-collect") and that the short forms of kolva.cfg give the same.
# Then, in each case the README names: the door's files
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

# The configuration that runs DOSBox here, and the one kolva reads its drive
# C: from.
cat >"$scratch/dosbox.conf" <<CONF
# This is the configuration file for DOSBox 0.74-3. (Please use the latest version of DOSBox)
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
# The lines kolva prints for the home and door of the tree's kolva.cfg, as
# they stand, without any drive variable.
batch_lines() {
  (cd "$scratch/c/KOLVA" && env -u DOS_DRIVE_C "$root/$build/kolva" --dosbox-conf ../../dosbox.conf --batch-lines)
}
"$build/kolva-sample" make "$scratch/c" >/dev/null
batch_lines >"$scratch/HANDOFF.BAT" || fail "kolva --batch-lines failed"
grep -q ':kolvaend' "$scratch/HANDOFF.BAT" || fail "kolva --batch-lines printed no batch lines"
awk '/^### The BBS.s batch line for --no-collect/ { section = 1 }
     section && /^    @echo off/ { block = 1 }
     block { sub(/^    /, ""); print }
     block && /^:kolvaend/ { exit }' README.md >"$scratch/readme.bat"
cmp -s "$scratch/readme.bat" "$scratch/HANDOFF.BAT" ||
  fail "README's batch lines are not what kolva --batch-lines prints: $(diff "$scratch/readme.bat" "$scratch/HANDOFF.BAT")"
printf 'bob smith . ..\\DOOR 1\r\n' >"$scratch/c/KOLVA/kolva.cfg"
[ "$(batch_lines)" = "$(cat "$scratch/HANDOFF.BAT")" ] ||
  fail "kolva.cfg's short forms give other lines: $(batch_lines)"
echo "== the lines kolva --batch-lines prints"
sed 's/^/    /' "$scratch/HANDOFF.BAT"

# A fresh drive C: with the sample BBS, kolva's home and the door's files.
fresh() {
  rm -rf "$scratch/c"
  "$build/kolva-sample" make "$scratch/c" >/dev/null
  cp "$scratch/HANDOFF.BAT" "$scratch/c/HANDOFF.BAT"
}
# Runs HANDOFF.BAT in DOSBox with drive C: on the tree, then leaves.
handoff() {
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
(cd "$scratch/c/KOLVA" && env -u COMSPEC -u DOS_DRIVE_C "$root/$build/kolva" --dosbox-conf ../../dosbox.conf --no-collect --quiet) \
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
