#!/usr/bin/env bash
# kvz report's page in a real browser (headless chromium): what it shows once its
# scripts ran, no script error, nothing fetched, and hostile texts shown as text.
#   browser_test.sh MAKE_JOURNAL KVZ WORK_FOLDER
set -euo pipefail
make_journal=$1 kvz=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "chromium is missing (scripts/install-deps installs it)" >&2; exit 1; }

# A report of a journal made by make_journal KIND, in its own folder.
report() {
  local kind=$1 dir=$work/$1
  mkdir -p "$dir/data"
  local journal="$dir/data/Orva Family Brisko Journal.jsonl"
  "$make_journal" "$journal" "$kind"
  chmod 600 "$journal"
  BRISKO_DATA="$dir/data" HOME="$dir" timeout 30 "$kvz" report -o "$dir/report.html" >"$dir/kvz.out"
}

# The page's DOM after its scripts ran, the browser's log and its network log; every
# wait bounded.
open_page() {
  local dir=$work/$1
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$dir/profile" --enable-logging=stderr --v=0 \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-default-apps --disable-extensions --disable-features=Translate,MediaRouter \
    --log-net-log="$dir/net.json" --virtual-time-budget=3000 \
    --dump-dom "file://$dir/report.html" >"$dir/dom.html" 2>"$dir/browser.log" || {
    fail "$1: chromium did not open the page (exit $?)"
    return
  }
  grep -q 'data-charts-drawn="3"' "$dir/dom.html" || fail "$1: the three charts were not drawn"
  if grep -E 'Uncaught|Refused|Content Security Policy|CONSOLE\(' "$dir/browser.log"; then
    fail "$1: the page's scripts reported on the console"
  fi
  # A request of the page has its (opaque) origin as initiator; the browser's own
  # (updates, accounts) have none. A file:// page is read without the network.
  local fetched
  fetched=$(grep -o '"initiator":"[^"]*"' "$dir/net.json" | grep -vc '"not an origin"' || true)
  [ "$fetched" -eq 0 ] || fail "$1: the page fetched $fetched addresses (see $dir/net.json)"
  grep -q '"events"' "$dir/net.json" || fail "$1: no network log was written"
}

count() { grep -o "$1" "$2" | wc -l; }

# A simulated day: two stations of eight sockets, a board every four minutes each.
report day
open_page day
dom=$work/day/dom.html
journal="$work/day/data/Orva Family Brisko Journal.jsonl"
total=$(wc -l <"$journal")
passed=$(grep -c '"result_code":0,' "$journal")
[ "$(count '/240</small></td>' "$dom")" -eq 16 ] || fail "day: the grid has not 16 sockets of 240 boards"
[ "$(count '<tr><th>line-[12]</th>' "$dom")" -eq 2 ] || fail "day: the grid has not a row per station"
grep -q "Report of $total boards ($((total - passed)) failed)" "$work/day/kvz.out" ||
  fail "day: kvz did not count $total boards: $(cat "$work/day/kvz.out")"
[ "$(count '<tr class="failed">' "$dom")" -eq $((total - passed)) ] || fail "day: not every failed board is listed"
grep -q 'Below the others: line-1 No.03: ' "$dom" || fail "day: line-1 No.03 is not named"
grep -q 'Below the others: line-2 No.06: ' "$dom" || fail "day: line-2 No.06 is not named"
[ "$(count 'Below the others' "$dom")" -eq 2 ] || fail "day: another socket is named"
[ "$(count '<canvas' "$dom")" -eq 3 ] || fail "day: not three charts"

# Printed: A4 pages that carry the tables' figures.
timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$work/day/profile" --disable-background-networking --no-pdf-header-footer \
  --virtual-time-budget=3000 --print-to-pdf="$work/day/report.pdf" \
  "file://$work/day/report.html" 2>/dev/null || fail "day: chromium did not print the page"
pdfinfo "$work/day/report.pdf" | grep -q 'Page size:.*(A4)' || fail "day: not printed on A4"
printed=$(pdftotext "$work/day/report.pdf" -)
for cell in $(grep -o '[0-9]*/240' "$dom"); do
  [[ "$printed" == *"$cell"* ]] || fail "day: the printed page lacks the grid's $cell"
done

# Hostile texts: markup, quotes and bytes that are no UTF-8 show as text.
report hostile
open_page hostile
dom=$work/hostile/dom.html
grep -q '&lt;script&gt;alert(1)&lt;/script&gt;' "$dom" || fail "hostile: the markup is not shown as text"
grep -q '\\x1b\[31mred\\xe2\\x80\\xae' "$dom" || fail "hostile: the control codes are not shown"
grep -q '"quoted" &amp; .single.' "$dom" || fail "hostile: the quotes are not shown"
[ "$(count '<img' "$dom")" -eq 0 ] || fail "hostile: a text became an element"
[ "$(count '<script' "$dom")" -eq 3 ] || fail "hostile: a text became a script"
[ "$(count '<b>' "$dom")" -eq 0 ] || fail "hostile: a station's name became markup"

[ "$failures" -eq 0 ] || exit 1
echo "report in the browser: all checks passed"
