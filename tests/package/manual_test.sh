#!/usr/bin/env bash
# The rendered manual is a PDF that holds every chapter of docs/manual.md, the
# topics an operator needs, and the pictures.
#   manual_test.sh MANUAL.md MANUAL.pdf
set -euo pipefail
source=$1 pdf=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -s "$pdf" ] || fail "no manual at $pdf"
[ "$(head -c 5 "$pdf")" = "%PDF-" ] || fail "$pdf is not a PDF"
# Words as written: the PDF's ligatures (fi, fl, ...) back to letters.
text=$(pdftotext -enc UTF-8 "$pdf" - | sed 's/ﬁ/fi/g; s/ﬂ/fl/g; s/ﬀ/ff/g; s/ﬃ/ffi/g; s/ﬄ/ffl/g' |
  tr -s ' \n\t' '   ')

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
