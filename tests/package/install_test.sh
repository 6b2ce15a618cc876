#!/usr/bin/env bash
# Installs into a temporary DESTDIR and runs the installed programs there: kvz on
# a simulated station, the console headless. An installed program reads its share
# folder and keeps its files in the user's data folder, never beside itself.
#   install_test.sh BUILD_FOLDER CMAKE SOURCE_FOLDER
set -euo pipefail
build=$1 cmake=$2 source=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
console=""
cleanup() {
  [ -z "$console" ] || kill "$console" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
touch "$tmp/installed"
usr=$tmp/root/usr
share=$usr/share/brisko-programmer
for f in bin/kvz bin/KVZ_V_200 share/brisko-programmer/MCUType.mcu \
  "share/brisko-programmer/Orva Family Brisko User's Manual.pdf" lib/udev/rules.d/60-brisko-programmer.rules \
  share/applications/brisko-kvz-v-200.desktop share/icons/hicolor/scalable/apps/brisko-kvz-v-200.svg; do
  [ -e "$usr/$f" ] || fail "not installed: $f"
done
# Every desktop entry starts an installed program and names an installed icon.
for entry in "$usr"/share/applications/*.desktop; do
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -x "$usr/bin/$program" ] || fail "$entry starts $program, which is not installed"
  [ -e "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry names icon $icon, not installed"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
done

unset BRISKO_DATA BRISKO_SIM BRISKO_TRACE
export HOME=$tmp/home XDG_DATA_HOME=$tmp/xdg
mkdir -p "$HOME"
data=$XDG_DATA_HOME/brisko-programmer
kvz=$usr/bin/kvz

# The man page and the bash completion know every command kvz lists, and the
# options its help names.
commands=$("$kvz" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 { print $1 }')
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "kvz --help lists too few commands: $commands"
man_page=$usr/share/man/man1/kvz.1.gz
[ -f "$man_page" ] || fail "not installed: share/man/man1/kvz.1.gz"
zcat "$man_page" >"$tmp/kvz.1" || fail "the man page is not gzipped"
grep -qx 'kvz \\- the programming console.s operations on the command line' "$tmp/kvz.1" ||
  fail "the man page's NAME line: $(sed -n '/^.SH NAME/{n;p}' "$tmp/kvz.1")"
grep -q '^\.TH KVZ "1" .*"kvz [0-9]' "$tmp/kvz.1" || fail "the man page's title: $(grep '^.TH' "$tmp/kvz.1")"
for c in $commands; do
  grep -qx "\.SS \"kvz $c\"" "$tmp/kvz.1" || fail "the man page has no section for kvz $c"
done
grep -qF 'kvz read \-\-programmer N' "$tmp/kvz.1" || fail "the man page lacks kvz help read"
if command -v groff >/dev/null; then
  groff -man -Tutf8 -ww -z "$tmp/kvz.1" 2>"$tmp/groff.err" || fail "groff refuses the man page"
  [ ! -s "$tmp/groff.err" ] || fail "groff warns about the man page: $(cat "$tmp/groff.err")"
fi
completion=$usr/share/bash-completion/completions/kvz
[ -f "$completion" ] || fail "not installed: share/bash-completion/completions/kvz"
# What the completion offers for the words of a command line, the last one the
# word being completed.
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kvz
           printf "%s\n" "${COMPREPLY[@]}"' sh "$completion" "$@"
}
# (Lists are taken whole before grep -q: it may stop reading early.)
first_words=$(offered kvz "")
help_words=$(offered kvz help "")
for c in $commands; do
  grep -qx "$c" <<<"$first_words" || fail "the completion does not offer kvz $c"
  grep -qx "$c" <<<"$help_words" || fail "the completion does not offer kvz help $c"
  # Every option a command's usage names.
  usage=$("$kvz" help "$c" | sed -n '1,/^$/p')
  options=$(offered kvz "$c" --)
  for o in $(grep -oE '(^|[][ (|])--[a-z][a-z0-9-]*' <<<"$usage" | sed 's/^[^-]*//'); do
    grep -qx -- "$o" <<<"$options" || fail "the completion does not offer kvz $c $o"
  done
done
options=$(offered kvz read --)
for o in --programmer --blocks --start --end --compare --product --id --id-file --id-string --power --json --yes; do
  grep -qx -- "$o" <<<"$options" || fail "the completion does not offer kvz read $o"
done
[ "$(offered kvz --sim "$tmp" sim c | tr '\n' ' ')" = "check create " ] ||
  fail "kvz sim c completes to: $(offered kvz --sim "$tmp" sim c)"
[ "$(offered kvz rea)" = read ] || fail "kvz rea completes to: $(offered kvz rea)"
station=$tmp/station

"$kvz" sim create "$station" -n 2 --product OV10A116SP >/dev/null 2>&1
"$kvz" --sim "$station" --yes load "$source/examples/blinky.mot" --programmer 2 --product OV10A116SP \
  --power 5 >/dev/null 2>"$tmp/load.err" || { cat "$tmp/load.err"; fail "installed kvz load"; }
"$kvz" --sim "$station" list >"$tmp/list.out" 2>"$tmp/list.err" || { cat "$tmp/list.err"; fail "installed kvz list"; }
grep -q '^01 .*??????' "$tmp/list.out" || fail "kvz list: programmer 1 not empty: $(cat "$tmp/list.out")"
grep -q '^02 .*OV10A116SP.*blinky' "$tmp/list.out" || fail "kvz list: programmer 2 lacks the load: $(cat "$tmp/list.out")"

# The files an installed program writes are in the data folder, owner only.
for f in "Orva Family Brisko.ini" "Orva Family Brisko.kvz" "Orva Family Brisko History.log"; do
  [ -f "$data/$f" ] || fail "kvz wrote no '$f' into $data"
done
[ "$(stat -c %a "$data")" = 700 ] || fail "$data is not owner only"
[ "$(stat -c %a "$data/Orva Family Brisko.ini")" = 600 ] || fail "settings file not owner only"
[ "$(stat -c %a "$data/Orva Family Brisko History.log")" = 600 ] || fail "history log not owner only"
extra=$(find "$usr" -newer "$tmp/installed" -type f)
[ -z "$extra" ] || fail "an installed program wrote into the installation: $extra"

# BRISKO_DATA points elsewhere.
BRISKO_DATA=$tmp/elsewhere "$kvz" image "$source/examples/blinky.mot" >/dev/null 2>&1 ||
  fail "kvz image with BRISKO_DATA"
[ -f "$tmp/elsewhere/Orva Family Brisko.kvz" ] || fail "BRISKO_DATA not used"

# A data folder that can not be made is named, and nothing runs.
touch "$tmp/not-a-folder"
if XDG_DATA_HOME=$tmp/not-a-folder "$kvz" --sim "$station" list >/dev/null 2>"$tmp/bad.err"; then
  fail "kvz ran without its data folder"
fi
grep -qF "Can not create the data folder $tmp/not-a-folder/brisko-programmer/" "$tmp/bad.err" ||
  fail "the failure does not name the folder: $(cat "$tmp/bad.err")"

# The installed console, headless, on the same station: it reads the shipped
# MCUType.mcu and the settings kvz left, opens both programmers and keeps running
# until it is closed.
trace=$tmp/console.trace
QT_QPA_PLATFORM=offscreen BRISKO_SIM=$station BRISKO_TRACE=$trace "$usr/bin/KVZ_V_200" \
  >"$tmp/console.out" 2>&1 &
console=$!
for _ in $(seq 100); do
  if grep -q '^1 BridgeRead 89 => 0' "$trace" 2>/dev/null; then break; fi
  kill -0 "$console" 2>/dev/null || { cat "$tmp/console.out"; fail "the console ended by itself"; }
  sleep 0.1
done
grep -q '^0 BridgeRead 89 => 0' "$trace" && grep -q '^1 BridgeRead 89 => 0' "$trace" ||
  { cat "$tmp/console.out"; fail "the console did not read both programmers"; }
kill -0 "$console" 2>/dev/null || fail "the console ended by itself"
kill "$console"
wait "$console" 2>/dev/null || true
console=""
extra=$(find "$usr" -newer "$tmp/installed" -type f)
[ -z "$extra" ] || fail "the console wrote into the installation: $extra"
echo "installed kvz and KVZ_V_200 run from $usr with their files in $data"
