#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The network forms a --port takes come from one scheme table. The tool's
# own usage error lists them; every --help that offers network lines and
# the tool's guide name each of them, so that a scheme added to the table
# and missed in a help text or the guide is seen.
# Usage: line_forms_test.sh TOOL TOOL_GUIDE
set -euo pipefail
tool=$1
guide=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

refusal=$("$tool" send --port nosuch://host:1 up 2>&1 || true)
mapfile -t forms < <(grep -oE '[a-z0-9]+://(HOST:PORT|PATH)' <<<"$refusal" | sort -u)
[ "${#forms[@]}" -gt 0 ] || fail "the usage error names no form: $refusal"

for command in send tour jog serve; do
  help=$("$tool" "$command" --help | tr -s ' \n' ' ')
  for form in "${forms[@]}"; do
    grep -qF -- "$form" <<<"$help" || fail "$command --help does not offer $form"
  done
done
for form in "${forms[@]}"; do
  grep -qF -- "\`$form\`" "$guide" || fail "$guide does not tell of $form"
done
[ "$failures" -eq 0 ] && echo "every form of the table is offered and told: ${forms[*]}"
exit $((failures > 0))
