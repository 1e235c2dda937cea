#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the man page and the bash completion of tarvex from what the built
# tool's --help lists (its subcommand table), so that both stay true as
# subcommands and options come and go. The man page's prose lives in
# tarvex.1.in around the generated @OPTIONS@ and @COMMANDS@.
#
# Usage: help_pages.sh man TOOL TEMPLATE OUT
#        help_pages.sh completion TOOL OUT
set -euo pipefail

mode=$1
tool=$2

# The help of `tarvex ARGS...`, with the program's path in its usage line
# shown as plain "tarvex".
help_of() {
  "$tool" "$@" --help | sed -E '/^Usage: /s#^Usage: [^ ]*tarvex(\.exe)?#Usage: tarvex#'
}

# The entries of one section ("Options", "Positionals", "Subcommands") of a
# help text on stdin, one "NAME<TAB>DESCRIPTION" line each. Descriptions
# start in a fixed column (found from the -h,--help line); a line blank up
# to that column continues the entry above it.
entries() {
  awk -v want="$1:" '
    function flush() { if (name != "") print name "\t" text; name = ""; text = "" }
    NR == 1 || column == 0 {
      at = index($0, "Print this help message")
      if (at > 0) column = at - 1
    }
    { lines[NR] = $0 }
    END {
      if (column == 0) column = 30
      for (i = 1; i in lines; i++) {
        line = lines[i]
        if (line ~ /^[^ ]/ || line == "") { flush(); inside = (line == want); continue }
        if (!inside) continue
        head = substr(line, 1, column)
        rest = substr(line, column + 1)
        if (head ~ /^ *$/) { text = text (text == "" ? "" : " ") rest; continue }
        flush()
        name = head; sub(/^ +/, "", name); sub(/ +$/, "", name)
        text = rest
      }
      flush()
    }'
}

# The description: the help's first line.
summary() { head -n 1; }
usage_line() { sed -n 's/^Usage: //p'; }

# The option names of the entries on stdin, on one line ("-h,--help" gives
# "-h --help"); with "values", only those of options that take a value
# ("--port TEXT" does, "--json" does not).
option_names() {
  local name text all=()
  while IFS=$'\t' read -r name text; do
    [ "${1:-}" = values ] && [[ $name != *" "* ]] && continue
    name=${name%% *}
    all+=(${name//,/ })
  done
  echo "${all[*]}"
}

roff_escape() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# .TP entries for a section's options: the names in bold, the value's type
# in italics, then its default and whether it is required ("--gap TEXT=0"
# becomes "--gap TEXT (default 0)").
roff_options() {
  local name text names rest
  while IFS=$'\t' read -r name text; do
    names=${name%% *}
    rest=""
    [[ $name == *" "* ]] && rest=$(roff_escape <<<"${name#* }" |
      sed -E 's/^([^ =]+)/\\fI\1\\fR/; s/=([^ ]+)/ (default \1)/; s/ REQUIRED$/ (required)/')
    echo ".TP"
    echo "\\fB$(roff_escape <<<"${names//,/, }")\\fR${rest:+ $rest}"
    roff_escape <<<"$text"
  done
}

subcommands() { help_of | entries Subcommands | cut -f1; }

man_commands() {
  local command help
  for command in $(subcommands); do
    help=$(help_of "$command")
    echo ".SS \"$(usage_line <<<"$help" | roff_escape)\""
    summary <<<"$help" | roff_escape
    entries Positionals <<<"$help" | roff_options
    # --help is listed once, with the global options.
    entries Options <<<"$help" | sed '/^-h,--help/d' | roff_options
  done
}

make_man() {
  local template=$1 out=$2 version date
  version=$(help_of >/dev/null; "$tool" --version | awk '{print $NF}')
  date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%d)
  local options commands
  options=$(help_of | entries Options | roff_options)
  commands=$(man_commands)
  # Through the environment: awk -v would read the backslashes as escapes.
  OPTIONS=$options COMMANDS=$commands VERSION=$version DATE=$date awk '
    $0 == "@OPTIONS@" { print ENVIRON["OPTIONS"]; next }
    $0 == "@COMMANDS@" { print ENVIRON["COMMANDS"]; next }
    { gsub(/@VERSION@/, ENVIRON["VERSION"]); gsub(/@DATE@/, ENVIRON["DATE"]); print }' \
    "$template" >"$out"
}

# Bash completion: the subcommands, each one's options with the global ones
# (they are taken after a subcommand's name too), and the options that take
# a value, whose value is completed as a file name (--workdir: a folder,
# --port: a device).
make_completion() {
  local out=$1 command options values
  {
    echo "# bash completion for tarvex; generated from tarvex --help"
    echo "_tarvex_commands='$(subcommands | tr '\n' ' ' | sed 's/ $//')'"
    echo "_tarvex_global='$(help_of | entries Options | option_names)'"
    echo "_tarvex_global_values='$(help_of | entries Options | option_names values)'"
    # The words send takes: the names and the codes of `tarvex codes`.
    echo "_tarvex_send_words='$("$tool" codes | awk 'NR > 1 && $1 ~ /^[0-9]+$/ {
      print $1; if ($2 != "-") { sub(/:.*/, ":", $2); print $2 } }' | tr '\n' ' ' | sed 's/ $//')'"
    # The network forms --port takes, from its help.
    echo "_tarvex_line_forms='$(help_of send | grep -oE '\b[a-z0-9]+://' | sort -u | tr '\n' ' ' | sed 's/ $//')'"
    # -g: bash-completion sources this file inside a function.
    echo "declare -gA _tarvex_options=() _tarvex_values=() _tarvex_choices=()"
    for command in $(subcommands); do
      options=$(help_of "$command" | entries Options | sed '/^-h,--help/d' | option_names)
      values=$(help_of "$command" | entries Options | option_names values)
      echo "_tarvex_options[$command]='$options'"
      echo "_tarvex_values[$command]='$values'"
      # A value type of words between bars ("start|wall", "0-255|all")
      # offers those words.
      help_of "$command" | entries Options | while IFS=$'\t' read -r name text; do
        local type=${name#* } choices
        [[ $name == *" "* && $type == *"|"* ]] || continue
        type=${type%% *}
        type=${type%%=*}
        choices=$(tr '|' '\n' <<<"$type" | grep -E '^[a-z]+$' | tr '\n' ' ' | sed 's/ $//')
        [ -n "$choices" ] && echo "_tarvex_choices[$command ${name%% *}]='$choices'"
      done
    done
    cat <<'BODY'

_tarvex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command= word i values=$_tarvex_global_values
  # The subcommand is the first word that is neither an option nor the value
  # of one.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ " $values " == *" $word "* ]]; then
      ((i++))
    elif [[ $word != -* && -z $command && " $_tarvex_commands " == *" $word "* ]]; then
      command=$word
      values+=" ${_tarvex_values[$command]}"
    fi
  done

  if [ -n "$prev" ] && [[ " $values " == *" $prev "* ]]; then
    local choices=${_tarvex_choices[$command $prev]:-}
    if [ -n "$choices" ]; then
      COMPREPLY=($(compgen -W "$choices" -- "$cur"))
      return 0
    fi
    case $prev in
      --workdir) COMPREPLY=($(compgen -d -- "$cur")) ;;
      # The serial lines `tarvex ports` finds and the network forms; a path
      # being typed that is none of them is completed as a file (a link to a
      # line, say), but in /dev, where the consoles are no lines.
      --port)
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" ports 2>/dev/null | awk 'NR > 1 { print $1 }') $_tarvex_line_forms" -- "$cur"))
        if ((${#COMPREPLY[@]} == 0)) && [[ $cur == */* && $cur != *://* && $cur != /dev/* ]]; then
          COMPREPLY=($(compgen -f -- "$cur"))
        fi
        # A scheme is followed by its host, not by a space.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null ;;
      *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
  elif [ "$command" = send ] && [[ $cur != -* ]]; then
    COMPREPLY=($(compgen -W "$_tarvex_send_words" -- "$cur"))
  elif [[ $cur == -* ]]; then
    local options=$_tarvex_global
    [ -n "$command" ] && options+=" ${_tarvex_options[$command]}"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$_tarvex_commands" -- "$cur"))
  fi
  return 0
}
complete -F _tarvex tarvex
BODY
  } >"$out"
}

case $mode in
  man) make_man "$3" "$4" ;;
  completion) make_completion "$3" ;;
  *) echo "usage: $0 man TOOL TEMPLATE OUT | completion TOOL OUT" >&2; exit 2 ;;
esac
