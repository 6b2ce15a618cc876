#!/usr/bin/env bash
# Makes kvz's man page from its own help with help2man: 'kvz --help' and
# 'kvz --version' give the synopsis and the list of commands, 'kvz help NAME' of
# every command listed a section of its own, so the page says what the program
# says. Its NAME line is the summary line of 'kvz --help' ("kvz: ... ."). The
# page is written gzipped, as Debian installs man pages.
#   kvz-man.sh KVZ HELP2MAN OUTPUT.1.gz
set -euo pipefail
kvz=$1 help2man=$2 out=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

name=$("$kvz" --help | sed -n 's/^kvz: \(.*\)\.$/\1/p' | head -n1)
[ -n "$name" ] || {
  echo "kvz-man.sh: 'kvz --help' has no summary line (\"kvz: ... .\")" >&2
  exit 1
}

commands=$("$kvz" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 { print $1 }')
[ -n "$commands" ] || {
  echo "kvz-man.sh: 'kvz --help' lists no commands" >&2
  exit 1
}
# Each command's help as it prints it, in roff: backslashes and hyphens escaped,
# a line that roff or help2man would take for a request, a section or a pattern
# ('.', "'", '[', '/') guarded with \&.
{
  echo "[COMMANDS]"
  for c in $commands; do
    echo ".SS \"kvz $c\""
    echo ".nf"
    "$kvz" help "$c" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s|^\\([.'[/]\\)|\\\\\\&\\1|"
    echo ".fi"
  done
} >"$tmp/commands.h2m"
"$help2man" --no-info --name "$name" --include "$tmp/commands.h2m" --output "$tmp/kvz.1" "$kvz"
gzip -9n <"$tmp/kvz.1" >"$tmp/kvz.1.gz"
mv "$tmp/kvz.1.gz" "$out"
