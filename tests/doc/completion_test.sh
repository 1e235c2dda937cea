#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion, in a bash that has only sourced it: it registers for
# tarvex, completes subcommands, options and their values (choices, send's
# words, the serial lines of `tarvex ports`) from a few prefixes, skips the
# values of options when it looks for the subcommand, and offers every
# option that `tarvex COMMAND --help` lists (a missing one is named).
# Usage: completion_test.sh TOOL COMPLETION
set -uo pipefail
tool=$(realpath "$1")
script=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dir.a" "$work/dir.b"
touch "$work/dir.file"
failures=()

# The words a completion of the command line "$1" offers (the cursor at its
# end; a trailing space starts a new, empty word).
complete_line() {
  # --port asks the tarvex on the PATH for its serial lines.
  cd "$work" && PATH="$(dirname "$tool"):$PATH" bash --norc --noprofile -c '
    source "$1" || exit 1
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2 COMP_POINT=${#2}
    _tarvex tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$script" "$1"
}

registered=$(bash --norc --noprofile -c 'source "$1" && complete -p tarvex' _ "$script")
[ "$registered" = "complete -F _tarvex tarvex" ] ||
  failures+=("complete -p tarvex gives '$registered'")

commands=$("$tool" --help | sed -n '/^Subcommands:$/,/^$/p' | sed -nE 's/^  ([a-z][a-z0-9-]*) .*/\1/p')
help_options() { sed -nE 's/^  (-[^ ]+).*/\1/p' | tr ',' '\n'; }

while IFS='|' read -r line want; do
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || failures+=("'$line': completes to '$got', want '$want'")
done <<EOF_CASES
tarvex |$(sort <<<"$commands" | tr '\n' ' ')
tarvex de|decode demo 
tarvex --json de|decode demo 
tarvex --module de|
tarvex send --ch|--channel 
tarvex send --port /dev/null --g|--gap 
tarvex --workdir $work/dir.|$work/dir.a $work/dir.b 
tarvex --module $work/dir.f|$work/dir.file 
tarvex send 1 s|speed: stop store: 
tarvex info --v|--version 
tarvex listen --clock |start wall 
tarvex --json listen --clock w|wall 
tarvex camera --pty --address a|all 
tarvex send dow|down down-left down-right 
tarvex send --gap 5 up 16|16 160 161 162 
tarvex send rec|recall: 
tarvex send --port $work/dir.f|$work/dir.file 
tarvex send --port |$({ "$tool" ports 2>/dev/null | awk 'NR > 1 { print $1 }'; printf '%s\n' rfc2217:// tcp:// udp:// unix://; } | sort | tr '\n' ' ')
tarvex send --port rf|rfc2217:// 
tarvex send --port dir|
tarvex send --port /dev/tty1|
EOF_CASES

for command in $commands; do
  offered=" $(complete_line "tarvex $command -") "
  for option in $({ "$tool" "$command" --help; "$tool" --help; } | help_options | sort -u); do
    [[ $offered == *" $option "* ]] || failures+=("'tarvex $command -' does not offer $option")
  done
done

if [ ${#failures[@]} -gt 0 ]; then
  printf '%s\n' "${failures[@]}" >&2
  exit 1
fi
echo "bash completion offers every subcommand and option of tarvex --help"
