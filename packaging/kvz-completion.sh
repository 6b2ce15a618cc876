#!/usr/bin/env bash
# Makes kvz's bash completion from its own help: the commands 'kvz --help'
# lists, the subcommands of their usage lines ("kvz sim create"), and the
# options of their usage and option lines ('kvz help NAME'), so it offers what
# the program takes. Words that are not options complete as file names.
#   kvz-completion.sh KVZ OUTPUT
set -euo pipefail
kvz=$1 out=$2

commands=$("$kvz" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 { print $1 }')
[ -n "$commands" ] || {
  echo "kvz-completion.sh: 'kvz --help' lists no commands" >&2
  exit 1
}
# The options of a help text: in its usage (up to the first empty line) and on
# its option lines (indented, starting with '-'). Every command also takes
# --json, --yes and --help.
options_of() {
  {
    {
      sed '/^$/q' <<<"$1"
      grep -E '^  +-' <<<"$1" || true
    } | grep -oE '(^|[][ (|])--?[a-z][a-z0-9-]*' | sed 's/^[^-]*//'
    printf '%s\n' --json --yes --help
  } | sort -u | tr '\n' ' ' | sed 's/ $//'
}
subcommands_of() {
  sed '/^$/q' <<<"$2" | grep -oE "kvz $1 [a-z][a-z-]*" | awk '{ print $3 }' | sort -u | tr '\n' ' ' |
    sed 's/ $//'
}

tmp=$out.tmp
{
  cat <<'HEAD'
# bash completion for kvz, made from 'kvz --help' and 'kvz help COMMAND' when kvz
# was built.
_kvz() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" sub="" options="" subs="" words="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --sim) [ -n "$command" ] || ((i++)) ;;
            -*) ;;
            *)
                if [ -z "$command" ]; then
                    command=${COMP_WORDS[i]}
                elif [ -z "$sub" ]; then
                    sub=${COMP_WORDS[i]}
                fi
                ;;
        esac
    done
    case $command in
HEAD
  printf '        "") options="--sim --json --yes --help --version"; subs="help %s" ;;\n' \
    "$(tr '\n' ' ' <<<"$commands" | sed 's/ $//')"
  printf '        help) subs="%s" ;;\n' "$(tr '\n' ' ' <<<"$commands" | sed 's/ $//')"
  for c in $commands; do
    help=$("$kvz" help "$c")
    printf '        %s) options="%s"; subs="%s" ;;\n' "$c" "$(options_of "$help")" \
      "$(subcommands_of "$c" "$help")"
  done
  cat <<'TAIL'
        *) return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        words=$options
    elif [ -n "$subs" ] && [ -z "$sub" ] && [[ $prev != -* || -z $command ]]; then
        words=$subs
    fi
    COMPREPLY=()
    [ -n "$words" ] || return 0
    local offered
    offered=$(compgen -W "$words" -- "$cur")
    local IFS=$'\n'
    COMPREPLY=($offered)
}
complete -o default -F _kvz kvz
TAIL
} >"$tmp"
mv "$tmp" "$out"
