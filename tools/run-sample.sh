#!/usr/bin/env bash
# Builds kolva and runs it on a sample BBS it lays out in a new folder: the
# collection through the built-in command interpreter, the postings, and then
# what was posted, read back from the BBS files.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kolva kolva-sample tbmsg

repo=$(pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/kolva-sample-XXXXXX")
build/kolva-sample make "$root"
echo "Sample BBS in $root (drive C:): TRIBBS, the importer's home KOLVA, the door's DOOR"
echo "Door files: $(cd "$root/DOOR" && echo *)"
echo "== kolva"
status=0
(cd "$root/KOLVA" && env -u COMSPEC DOS_DRIVE_C="$root" "$repo/build/kolva") || status=$?
echo
echo "== kolva ended with status $status"
echo "Left in the door directory: $(cd "$root/DOOR" && echo *)"
echo "Left in the home directory: $(cd "$root/KOLVA" && echo *)"
echo "== what was posted, and the raised counters"
build/kolva-sample show "$root"
# The sample's conference 1 holds three messages, numbered up to 41.
echo "== tbmsg read 1 --from 42"
(cd "$root/KOLVA" && DOS_DRIVE_C="$root" "$repo/build/tbmsg" read 1 --from 42)
echo "== tbmsg check"
(cd "$root/KOLVA" && DOS_DRIVE_C="$root" "$repo/build/tbmsg" check) || status=$?
exit "$status"
