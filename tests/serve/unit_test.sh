#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The systemd units of tarvex serve, the service and the template for one
# more line: systemd-analyze verify finds nothing in them (an unknown key
# or a bad value is only a warning there, so any line it prints fails the
# test), systemd-analyze security rates each at most MAX_EXPOSURE, their
# command lines are ones the tool takes, and the template is the service
# but for its instance's file, socket and folder, so that hardening
# changed in one is changed in the other.
# Usage: unit_test.sh SERVICE_TEMPLATE INSTANCE_TEMPLATE TOOL
set -euo pipefail
service=$1
instance=$2
tool=$3
max_exposure=2.5
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not on this machine: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The units name the installed tool; verify wants a file it can run.
configure() {
  sed -e "s#@TARVEX_BIN_PATH@#$(dirname "$tool")#" -e "s#@TARVEX_DOCS_PATH@#/usr/share/doc/tarvex#" "$1" > "$2"
}
configure "$service" "$work/tarvex-serve.service"
# A template is verified as one of its instances.
configure "$instance" "$work/tarvex-serve@yard.service"
help=$("$tool" serve --help)
for unit in "$work/tarvex-serve.service" "$work/tarvex-serve@yard.service"; do
  name=$(basename "$unit")
  if ! out=$(systemd-analyze verify --man=no "$unit" 2>&1) || [ -n "$out" ]; then
    fail "systemd-analyze verify $name: ${out:-failed}"
  fi
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' || true)
  if [ -z "$exposure" ] || awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
    fail "$name: exposure ${exposure:-unknown}, at most $max_exposure wanted"
  fi
  # Every option of the ExecStart line is one `tarvex serve` knows.
  exec_line=$(sed -n 's/^ExecStart=[^ ]* //p' "$unit")
  for option in $(grep -o -- '--[a-z-]*' <<< "$exec_line"); do
    [ "$option" = "--workdir" ] && continue
    grep -q -- "$option" <<< "$help" || fail "$name: tarvex serve takes no $option"
  done
  echo "$name: exposure $exposure"
done
# The template is the service with its instance's names, comments aside.
body() { grep -vE '^(#|Description=)' "$1"; }
want=$(body "$service" | sed -E \
  -e 's#^(StateDirectory=)tarvex tarvex/ini#\1tarvex-%i tarvex-%i/ini#' \
  -e 's#%S/tarvex\b#%S/tarvex-%i#g' \
  -e 's#/etc/tarvex/serve\.ini#/etc/tarvex/serve-%i.ini#' \
  -e 's#/run/tarvex/serve\.sock#/run/tarvex/serve-%i.sock#')
if [ "$want" != "$(body "$instance")" ]; then
  fail "the template differs from the service beyond its instance's names:
$(diff <(echo "$want") <(body "$instance"))"
fi
echo "units: $failures failed"
[ "$failures" -eq 0 ]
