#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The man page against the tool: every subcommand and option that
# `tarvex --help` and `tarvex COMMAND --help` list is documented, and the
# page documents none that the tool lacks; each difference is named. Then
# the page renders without warnings and keeps its written sections.
# Usage: man_page_test.sh TOOL MAN_PAGE
set -uo pipefail
tool=$1
page=$2
failures=()

# The options of a help text: entry lines that start with a dash.
help_options() {
  sed -nE 's/^  (-[^ ]+).*/\1/p' | tr ',' '\n' | grep -vxE -- '-h|--help' | sort -u
}
help_commands() {
  sed -n '/^Subcommands:$/,/^$/p' | sed -nE 's/^  ([a-z][a-z0-9-]*) .*/\1/p'
}
# The options documented in one part of the page: the bold names that open
# a .TP entry, with roff's escaped dashes plain.
page_options() {
  awk '/^\.TP/ { getline; print }' | sed -E 's/\\-/-/g' |
    grep -oE '\\fB[^\\]+\\fR' | sed -E 's/^\\fB//; s/\\fR$//' | tr ',' '\n' |
    sed 's/^ *//' | grep -E '^-' | grep -vxE -- '-h|--help' | sort -u
}
page_part() {  # the lines from .SH/.SS START up to the next .SH or .SS
  awk -v start="$1" 'index($0, start) == 1 { on = 1; next } /^\.S[HS]/ { on = 0 } on' "$page"
}
compare() {  # compare WHAT WANT HAVE
  local missing extra
  missing=$(comm -23 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  extra=$(comm -13 <(echo "$2") <(echo "$3") | tr '\n' ' ')
  [ -n "${missing// }" ] && failures+=("$1: not in the man page: $missing")
  [ -n "${extra// }" ] && failures+=("$1: in the man page but not in --help: $extra")
}

compare "tarvex" "$("$tool" --help | help_options)" "$(page_part '.SH OPTIONS' | page_options)"

commands=$("$tool" --help | help_commands)
[ -n "$commands" ] || failures+=("tarvex --help lists no subcommands")
documented=$(sed -nE 's/^\.SS "tarvex ([a-z][a-z0-9-]*).*/\1/p' "$page" | sort -u)
compare "commands" "$(sort -u <<<"$commands")" "$documented"
for command in $commands; do
  grep -q "^\.SS \"tarvex $command[ \"]" "$page" || continue
  compare "tarvex $command" "$("$tool" "$command" --help | help_options)" \
    "$(page_part ".SS \"tarvex $command" | page_options)"
done

# The exit codes: those of --help's "Exit status" list against the page's
# EXIT STATUS entries (written by hand, so the ones that drift).
help_codes=$("$tool" --help | sed -n '/^Exit status/,/^[^ ]/p' | sed -nE 's/^  ([0-9]+) .*/\1/p' | sort -u)
[ -n "$help_codes" ] || failures+=("tarvex --help lists no exit status")
page_codes=$(page_part '.SH EXIT STATUS' | awk '/^\.TP/ { getline; print }' |
  sed -nE 's/^\.B ([0-9]+)$/\1/p' | sort -u)
compare "exit status" "$help_codes" "$page_codes"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || failures+=("man reports: $warnings")
# An 80-column terminal shows every line whole.
wide=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | awk 'length($0) > 80')
[ -z "$wide" ] || failures+=("lines wider than 80 columns at MANWIDTH=80: $wide")
# One section of each name.
repeated=$(grep -E '^\.SH ' "$page" | sort | uniq -d)
[ -z "$repeated" ] || failures+=("sections given twice: $repeated")
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null)
for want in "EXIT STATUS" "FILES" "EXAMPLES" "ini/PTZ.ini" "tarvex $("$tool" --version | awk '{print $NF}')"; do
  grep -qF -- "$want" <<<"$text" || failures+=("the rendered page lacks '$want'")
done

if [ ${#failures[@]} -gt 0 ]; then
  printf '%s\n' "${failures[@]}" >&2
  echo "(OPTIONS and COMMANDS are generated from --help at build time: rebuild, or see" \
       "tools/tarvex/doc/help_pages.sh; the rest is written in tools/tarvex/doc/tarvex.1.in)" >&2
  exit 1
fi
echo "man page documents every subcommand and option of tarvex --help"
