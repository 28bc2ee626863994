#!/usr/bin/env bash
# What a release is made of, each part checked as a sysop or a packager meets
# it: a Release build with g++ (build-release/), a build with clang++
# (build-clang/) and the static build (build-static/), programs only and with
# warnings as errors; the manual pages linted and matched against the
# programs' help; `cmake --install` and the Debian package of the Release
# build looked into, run and passed through lintian; the static programs run
# on the sample BBS; the watcher's template unit and generator through
# systemd-analyze verify and security, and the maintainer scripts against a
# stand-in systemctl. With a build directory as argument (tools/test.sh gives
# build/, which holds the tests, benchmarks and fuzz targets), also checks
# that installing it installs the same files and nothing more.
# Ends with "release checks passed", or names the first check that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
full_build=${1:-}

tools/install-deps.sh clang dpkg-dev file lintian mandoc groff-base util-linux
jobs=$(nproc)
programs_only=(-DKOLVA_TESTS=OFF -DKOLVA_BENCH=OFF -DKOLVA_FUZZ=OFF -DKOLVA_WERROR=ON)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolva-release-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "test-release: $*" >&2
  exit 1
}
passed() { printf '  ok  %s\n' "$*"; }

echo "== Release build with g++ (build-release/)"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release "${programs_only[@]}" >/dev/null
cmake --build build-release -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build-release/CMakeCache.txt"
arch=$(dpkg --print-architecture)

echo "== Release build with clang++ (build-clang/)"
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release "${programs_only[@]}" >/dev/null
cmake --build build-clang -j "$jobs"
grep -q 'set(CMAKE_CXX_COMPILER_ID "Clang")' build-clang/CMakeFiles/*/CMakeCXXCompiler.cmake ||
  fail "build-clang/ was not configured with clang++"
[ "$(build-clang/kolva --version)" = "kolva $version" ] || fail "build-clang/kolva --version"
passed "clang++ built kolva $version"

echo "== manual pages"
for page in build-release/man/*.1; do
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint $page: $lint"
  warnings=$(groff -man -ww -z -t "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff -ww $page: $warnings"
done
passed "mandoc -T lint and groff -ww find nothing in $(cd build-release/man && echo *.1)"
# Every option the programs' help names, and every command and check finding
# of tbmsg, is in the manual page.
documented() { # PAGE WORD...: fails on the first word the page does not name
  local page=$1 word roff
  shift
  for word in "$@"; do
    roff=${word//-/\\-}
    grep -qF -- "$roff" "$page" || fail "$page does not mention $word"
  done
}
# shellcheck disable=SC2046
documented build-release/man/kolva.1 $(build-release/kolva --help | grep -oE -- '(^| )--?[a-z][a-z-]*' | sort -u)
# shellcheck disable=SC2046
documented build-release/man/tbmsg.1 $(build-release/tbmsg --help | grep -oE -- '(^| )--[a-z][a-z-]*' | sort -u)
commands=$(build-release/tbmsg --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ { print $1 }' | sort -u)
[ -n "$commands" ] || fail "tbmsg --help lists no command"
for command in $commands; do
  grep -qE "^\.(B|BI|BR) \"?$command( |\"|$)" build-release/man/tbmsg.1 ||
    fail "tbmsg.1 has no entry for the command $command"
done
# The kinds are the one-word literals where a finding is made.
kinds=$(grep -hE '(fault|note)\(l,|Severity::(fault|note),' tools/tbmsg/*.cpp |
  grep -oE '"[a-z_]+"' | tr -d '"' | sort -u)
[ -n "$kinds" ] || fail "no finding kinds found in tools/tbmsg/"
for kind in $kinds; do
  grep -qE "^\.(B|BR) .*\b$kind\b" build-release/man/tbmsg.1 || fail "tbmsg.1 does not explain the finding $kind"
done
passed "the pages name every option, every tbmsg command ($(echo $commands)) and $(echo "$kinds" | wc -l) finding kinds"

# The files an installation holds, relative to its prefix.
expected_files=$(LC_ALL=C sort <<'EOF'
bin/kolva
bin/lzss
bin/tbmsg
lib/systemd/system/kolva@.service
lib/systemd/system-generators/kolva-generator
share/doc/kolva/README.md.gz
share/doc/kolva/changelog.gz
share/doc/kolva/copyright
share/doc/kolva/examples/kolva-settings.conf
share/doc/kolva/examples/kolva.cfg
share/man/man1/kolva.1.gz
share/man/man1/lzss.1.gz
share/man/man1/tbmsg.1.gz
share/lintian/overrides/kolva
EOF
)

check_install() { # BUILD-DIR
  local prefix="$scratch/install-$(basename "$1")" files
  cmake --install "$1" --prefix "$prefix" >/dev/null
  files=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  [ "$files" = "$expected_files" ] ||
    fail "cmake --install $1 installed other files:$(diff <(echo "$expected_files") <(echo "$files") | sed 's/^/ /')"
  [ "$("$prefix/bin/kolva" --version)" = "kolva $version" ] || fail "installed kolva --version"
  grep -qx "ExecStart=$prefix/bin/kolva --watch \$KOLVA_OPTIONS" "$prefix/lib/systemd/system/kolva@.service" ||
    fail "cmake --install --prefix $prefix: kolva@.service does not run $prefix/bin/kolva"
  passed "cmake --install $1: $(echo "$files" | wc -l) files, installed kolva tells $version, the unit runs it"
}

echo "== cmake --install"
check_install build-release
# Into /usr/local, as a sysop installs from source (staged with DESTDIR).
DESTDIR="$scratch/local" cmake --install build-release --prefix /usr/local >/dev/null
grep -qx 'ExecStart=/usr/local/bin/kolva --watch $KOLVA_OPTIONS' "$scratch/local/usr/local/lib/systemd/system/kolva@.service" ||
  fail "cmake --install --prefix /usr/local: kolva@.service runs $(grep ^ExecStart= "$scratch/local/usr/local/lib/systemd/system/kolva@.service")"
passed "cmake --install --prefix /usr/local: kolva@.service runs /usr/local/bin/kolva"
if [ -n "$full_build" ]; then
  cmake --build "$full_build" -j "$jobs" >/dev/null
  check_install "$full_build"
fi

echo "== Debian package"
rm -f build-release/*.deb
(cd build-release && cpack -G DEB >/dev/null)
deb=build-release/kolva_${version}_${arch}.deb
[ -f "$deb" ] || fail "cpack made no $deb"
dpkg-deb --info "$deb" >"$scratch/info" || fail "dpkg-deb --info $deb"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kolva ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ "$(field Suggests)" = dosbox ] || fail "Suggests: $(field Suggests), not dosbox"
for lib in libc6 libstdc++6; do
  [[ ", $(field Depends)" == *", $lib ("* ]] || fail "Depends lacks $lib: $(field Depends)"
done
description=$(field Description)
[ "$(head -1 <<<"$description")" = "importer of game door messages into a TriBBS message base" ] ||
  fail "Description's first line: $(head -1 <<<"$description")"
[ "$(wc -l <<<"$description")" -ge 5 ] || fail "no long description"
changelog_version=$(sed -n '1s/^kolva (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog begins with version $changelog_version, the project is $version"
passed "dpkg-deb --info: kolva $version $arch, $(field Maintainer), Depends: $(field Depends)"

dpkg-deb --contents "$deb" >"$scratch/contents" || fail "dpkg-deb --contents $deb"
files=$(awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$scratch/contents" | LC_ALL=C sort)
[ "$files" = "$expected_files" ] ||
  fail "the package holds other files:$(diff <(echo "$expected_files") <(echo "$files") | sed 's/^/ /')"
while read -r mode owner _ _ _ path; do
  case "$path" in
    */) want=drwxr-xr-x ;;
    ./usr/bin/* | ./usr/lib/systemd/system-generators/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode $owner" = "$want root/root" ] || fail "$path is $mode $owner in the package"
done <"$scratch/contents"
passed "dpkg-deb --contents: the $(echo "$files" | wc -l) files under /usr, owned by root, modes as Debian wants"

mkdir "$scratch/deb"
dpkg -x "$deb" "$scratch/deb"
bin="$scratch/deb/usr/bin"
[ "$("$bin/kolva" --version)" = "kolva $version" ] || fail "the package's kolva --version"
[ "$("$bin/tbmsg" --version)" = "tbmsg $version" ] || fail "the package's tbmsg --version"
"$bin/tbmsg" --help >"$scratch/tbmsg-help" || fail "the package's tbmsg --help ended with status $?"
head -1 "$scratch/tbmsg-help" | grep -q '^Usage: tbmsg' || fail "the package's tbmsg --help: $(head -1 "$scratch/tbmsg-help")"
[ "$(printf 'Hello, hello, hello\0' | "$bin/lzss" -c | "$bin/lzss" -d | tr '\0' '|')" = 'Hello, hello, hello|' ] ||
  fail "the package's lzss does not give back what it compressed"
for program in kolva tbmsg lzss; do
  file "$bin/$program" | grep -q ', stripped' || fail "the package's $program is not stripped"
done
passed "dpkg -x: kolva --version, tbmsg --version and --help, lzss -c | lzss -d run from the package; stripped"

# The watcher's template unit and generator as the package ships them, the
# program the package's own: the generator makes an instance's drop-in from
# the example settings, and systemd-analyze checks the unit with it.
unit="$scratch/deb/usr/lib/systemd/system/kolva@.service"
generator="$scratch/deb/usr/lib/systemd/system-generators/kolva-generator"
grep -qx 'ExecStart=/usr/bin/kolva --watch $KOLVA_OPTIONS' "$unit" || fail "kolva@.service does not start /usr/bin/kolva --watch"
for key in 'EnvironmentFile=/etc/kolva/%i.conf' 'Restart=on-failure' 'RestartPreventExitStatus=3 ' 'KillMode=mixed'; do
  grep -q "^$key" "$unit" || fail "kolva@.service has no $key"
done
units="$scratch/units"
mkdir -p "$units" "$scratch/settings"
sed "s|^ExecStart=/usr/bin/kolva |ExecStart=$bin/kolva |" "$unit" >"$units/kolva@.service"
cp "$scratch/deb/usr/share/doc/kolva/examples/kolva-settings.conf" "$scratch/settings/door.conf"
printf 'KOLVA_HOME=relative/KOLVA\nKOLVA_USER=bbs\n' >"$scratch/settings/wrong.conf"
KOLVA_SETTINGS_DIR="$scratch/settings" "$generator" "$units" "$units" "$units" 2>"$scratch/generator.err" ||
  fail "kolva-generator ended with status $?"
dropin="$units/kolva@door.service.d/settings.conf"
[ -f "$dropin" ] || fail "kolva-generator made no drop-in for door.conf"
for line in 'User=bbs' 'DynamicUser=no' 'WorkingDirectory=-/srv/dos/c/KOLVA' 'ReadWritePaths=-/srv/dos/c/KOLVA -/srv/dos/c '; do
  grep -qxF -- "$line" "$dropin" || fail "the generator's drop-in lacks $line: $(cat "$dropin")"
done
[ ! -e "$units/kolva@wrong.service.d" ] || fail "kolva-generator made a drop-in from a relative KOLVA_HOME"
grep -q 'wrong.conf: a path that is not absolute' "$scratch/generator.err" ||
  fail "kolva-generator did not name the settings it refused: $(cat "$scratch/generator.err")"
passed "kolva-generator: the example settings give user, home and writable paths; a relative home is refused, named"
if ! command -v systemd-analyze >/dev/null; then
  tools/install-deps.sh systemd >/dev/null 2>&1 || true
fi
if command -v systemd-analyze >/dev/null; then
  export SYSTEMD_UNIT_PATH="$units:"
  for instance in kolva@door.service kolva@.service; do
    verify=$(systemd-analyze verify --man=no "$units/$instance" 2>&1) || fail "systemd-analyze verify $instance: $verify"
    [ -z "$verify" ] || fail "systemd-analyze verify $instance: $verify"
  done
  security=$(systemd-analyze security --offline=true --threshold=40 "$units/kolva@door.service" 2>&1) ||
    fail "systemd-analyze security kolva@door.service: exposure above 4.0:"$'\n'"$security"
  exposure=$(sed -n 's/.*Overall exposure level for kolva@door.service: \([0-9.]*\).*/\1/p' <<<"$security")
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure: $security"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }' || fail "kolva@door.service exposure $exposure, above 4.0"
  grep -q 'User=/DynamicUser=.*static non-root user' <<<"$security" ||
    fail "systemd-analyze security does not see the drop-in's user: $(grep 'User=' <<<"$security")"
  unset SYSTEMD_UNIT_PATH
  passed "systemd-analyze verify finds nothing in kolva@.service and kolva@door.service; security: exposure $exposure"
else
  echo "  --  systemd-analyze verify and security skipped: systemd-analyze is not installed and could not be"
fi

# The maintainer scripts against a stand-in deb-systemd-invoke and
# systemctl that note their arguments, in a mount namespace whose /run
# shows a running systemd; each script as dpkg calls it.
control="$scratch/control"
dpkg-deb --control "$deb" "$control"
mkdir -p "$scratch/fake"
for tool in deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$1" != list-units ] || echo "kolva@door.service loaded active running kolva"\n' \
    "$tool" "$scratch/calls" >"$scratch/fake/$tool"
  chmod +x "$scratch/fake/$tool"
done
scripts_run() { # SCRIPT ARGS...: the calls it made
  rm -f "$scratch/calls"
  unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && PATH="$0:$PATH" sh "$@"' \
    "$scratch/fake" "$control/$1" "${@:2}" || fail "$1 $* ended with status $?"
  cat "$scratch/calls" 2>/dev/null || true
}
if unshare -m true 2>/dev/null; then
  [ "$(scripts_run prerm remove)" = "deb-systemd-invoke stop kolva@*.service" ] ||
    fail "prerm remove does not stop the watchers: $(scripts_run prerm remove)"
  [ -z "$(scripts_run prerm upgrade "$version")" ] || fail "prerm upgrade stops: $(scripts_run prerm upgrade "$version")"
  [ "$(scripts_run postinst configure)" = "systemctl --system daemon-reload" ] ||
    fail "postinst configure: $(scripts_run postinst configure)"
  [ "$(scripts_run postinst configure 0.0.9 | tail -1)" = "deb-systemd-invoke restart kolva@door.service" ] ||
    fail "postinst configure after an upgrade does not restart the running watcher: $(scripts_run postinst configure 0.0.9)"
  [ "$(scripts_run postrm remove)" = "systemctl --system daemon-reload" ] || fail "postrm remove: $(scripts_run postrm remove)"
  passed "maintainer scripts: removal stops kolva@*.service, an upgrade restarts the running ones, systemd reloads"
else
  echo "  --  maintainer scripts not run: no mount namespace here (unshare -m) to show them a running systemd"
fi

lintian_status=0
lintian --display-info --display-experimental --fail-on error "$deb" >"$scratch/lintian" 2>&1 || lintian_status=$?
# As root it says so on every run; nothing else is left out.
findings=$(grep -v '^running with root privileges' "$scratch/lintian" || true)
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors in $deb:"$'\n'"$findings"
# Hardening (its tags are information) and the maintainer scripts must be
# clean, whatever the level.
strict=$(grep -E 'hardening-|maintainer-script|\[(postinst|prerm|postrm)' <<<"$findings" || true)
[ -z "$strict" ] || fail "lintian on the hardening or the maintainer scripts of $deb:"$'\n'"$strict"
[ -z "$findings" ] || sed 's/^/      /' <<<"$findings"
passed "lintian: no error, nothing on the hardening or the maintainer scripts$([ -z "$findings" ] && echo ", nothing else")"

echo "== static build (build-static/)"
cmake -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DKOLVA_STATIC=ON "${programs_only[@]}" >/dev/null
cmake --build build-static -j "$jobs"
for program in kolva tbmsg; do
  file "build-static/$program" | grep -q 'statically linked' || fail "build-static/$program: $(file "build-static/$program")"
  if ldd_out=$(ldd "build-static/$program" 2>&1); then
    fail "ldd finds libraries for build-static/$program: $ldd_out"
  fi
  grep -q 'not a dynamic executable' <<<"$ldd_out" || fail "ldd build-static/$program: $ldd_out"
done
passed "file and ldd: build-static/kolva and tbmsg are statically linked"

# The sample BBS, as tools/run-sample.sh runs it, with the static programs.
tree="$scratch/sample"
mkdir "$tree"
build-static/kolva-sample make "$tree" >/dev/null
sent=$(find "$tree/DOOR" -maxdepth 1 -name 'sdmsg.*' | wc -l)
[ "$sent" -gt 0 ] || fail "the sample door holds no message file"
status=0
(cd "$tree/KOLVA" && env -u COMSPEC DOS_DRIVE_C="$tree" "$root/build-static/kolva") >"$scratch/run.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the static kolva ended with status $status on the sample: $(cat "$scratch/run.log")"
delivered=$(grep -c ' Send to: ' "$scratch/run.log" || true)
[ "$delivered" -eq "$sent" ] || fail "the static kolva printed $delivered delivery lines for $sent files"
left=$(find "$tree/DOOR" "$tree/KOLVA" -maxdepth 1 \( -iname 'sdmsg.*' -o -iname kolva.bat \) -printf '%P ')
[ -z "$left" ] || fail "the static kolva left $left"
build-static/kolva-sample show "$tree" | grep -q "Posted into conference 1: $sent message(s)" ||
  fail "the sample base does not hold the $sent new messages"
(cd "$tree/KOLVA" && DOS_DRIVE_C="$tree" "$root/build-static/tbmsg" check >"$scratch/check.log") ||
  fail "the static tbmsg check: $(cat "$scratch/check.log")"
passed "the static kolva posted the sample's $sent messages; the static tbmsg finds the base sound"

echo "release checks passed"
