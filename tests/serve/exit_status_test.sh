#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exit statuses of tarvex serve are told in four places: its row of
# `tarvex --help`, `tarvex serve --help`, the man page and docs/serve.md.
# They say the same: the same statuses with the same words, and the row's
# status on a signal is the one whose words name the signals.
# Usage: exit_status_test.sh TOOL MAN_PAGE SERVE_DOC
set -euo pipefail
tool=$1
man_page=$2
doc=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Each list below is "STATUS<TAB>words" lines, the words on one line.
joined() { awk '
  function flush() { if (status != "") print status "\t" text; status = ""; text = "" }
  $1 ~ /^[0-9]+$/ { flush(); status = $1; sub(/^ *[0-9]+ */, ""); text = $0; next }
  { text = text " " $0 }
  END { flush() }' | sed -E 's/\t +/\t/; s/ +/ /g; s/ $//'; }

from_help=$("$tool" serve --help | sed -n '/^Exit status:/,/^[^ ]/p' | sed '1d;$d' | joined)
from_doc=$(sed -n '/^## Exit status/,/^## /p' "$doc" | grep -E '^(- |  )' |
  sed -E 's/^- `([0-9]+)`:/\1/' | joined)
from_man=$(sed -n '/^\\fBserve\\fR ends with statuses of its own:/,/^\.RE/p' "$man_page" |
  grep -vE '^\.(TP|RS|RE)$|^\\fBserve' | sed -E 's/^\.B //; s/\\-/-/g' | joined)

[ -n "$from_help" ] || fail "serve --help tells no exit status"
for source in doc man; do
  var=from_$source
  [ "${!var}" = "$from_help" ] || fail "the $source's exit statuses differ from serve --help's:
$(diff <(echo "$from_help") <(echo "${!var}"))"
done
row=$("$tool" --help | awk '$1 == "serve" && NF == 3 { print $2 }')
on_signal=$(awk -F'\t' '$2 ~ /SIGTERM/ { print $1 }' <<<"$from_help")
[ -n "$row" ] && [ "$row" = "$on_signal" ] ||
  fail "tarvex --help's row says ${row:-nothing} on a signal, serve --help ${on_signal:-nothing}"
echo "exit statuses: $failures failed"
[ "$failures" -eq 0 ]
