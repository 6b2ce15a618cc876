#!/usr/bin/env bash
# The rendered manual is a PDF that holds every chapter of docs/manual.md, the
# topics an operator needs, and the pictures.
#   manual_test.sh MANUAL.md MANUAL.pdf
set -euo pipefail
source=$1 pdf=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -s "$pdf" ] || fail "no manual at $pdf"
[ "$(head -c 5 "$pdf")" = "%PDF-" ] || fail "$pdf is not a PDF"
raw=$(pdftotext -enc UTF-8 "$pdf" -)
# Text copied from the manual is the text written: no ligature stands for "fi".
if grep -q '[ﬁﬂﬀﬃﬄ]' <<<"$raw"; then
  fail "$pdf sets ligatures: copied text reads $(grep -o '.[ﬁﬂﬀﬃﬄ].' <<<"$raw" | head -1)"
fi
text=$(tr -s ' \n\t' '   ' <<<"$raw")

# Every line of every code block is there to its end: a long one wraps, it is
# not cut at the margin (compared without spaces, as a wrap adds a line end;
# read as laid out, as plain reading joins a line ending in a dash to the next).
squeezed=$(pdftotext -layout -enc UTF-8 "$pdf" - | tr -d ' \n\t\f')
while IFS= read -r line; do
  want=$(tr -d ' \t' <<<"$line")
  [ -n "$want" ] || continue
  [[ "$squeezed" == *"$want"* ]] || fail "code line cut or missing in $pdf: $line"
done < <(awk '/^```/ { inside = !inside; next } inside' "$source")

# Every chapter and section heading of the source, in the source's order.
rest=$text
while IFS= read -r heading; do
  case "$rest" in
    *"$heading"*) rest=${rest#*"$heading"} ;;
    *) fail "heading '$heading' missing or out of order in $pdf" ;;
  esac
done < <(sed -n 's/^#\{1,3\} \(.*\)$/\1/p' "$source")

# The topics the operator's manual must cover, whatever the headings say.
for topic in "udev rule" "The main window" "Initiation dialog" "Loading dialog" "gang run" \
  "Off-line Set" "The settings" "The history log" "kvz: scripted production" \
  "The simulated station" "Tavik" "Messages of the main window" \
  "Can not open user manual!" "E.P.V is successfully completed." "BRISKO_DATA" \
  "Bringing up a real station" "kvz doctor" "BRISKO_TRACE"; do
  [[ "$text" == *"$topic"* ]] || fail "topic '$topic' missing from $pdf"
done

pictures=$(pdfimages -list "$pdf" | tail -n +3 | wc -l)
[ "$pictures" -ge "$(grep -c '^!\[' "$source")" ] || fail "$pdf has $pictures pictures"
pages=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
[ "$pages" -ge 5 ] || fail "$pdf has only $pages pages"
echo "manual: $pages pages, $pictures pictures, every chapter present"
