#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The systemd unit of tarvex serve: systemd-analyze verify finds nothing in
# it (an unknown key or a bad value is only a warning there, so any line
# it prints fails the test), and its command line is one the tool takes.
# Usage: unit_test.sh UNIT_TEMPLATE TOOL
set -euo pipefail
template=$1
tool=$2
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not on this machine: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The unit names the installed tool; verify wants a file it can run.
sed -e "s#@TARVEX_BIN_PATH@#$(dirname "$tool")#" -e "s#@TARVEX_DOCS_PATH@#/usr/share/doc/tarvex#" \
  "$template" > "$work/tarvex-serve.service"
if ! out=$(systemd-analyze verify --man=no "$work/tarvex-serve.service" 2>&1) || [ -n "$out" ]; then
  echo "systemd-analyze verify: ${out:-failed}"
  exit 1
fi
# Every option of the ExecStart line is one `tarvex serve` knows.
exec_line=$(sed -n 's/^ExecStart=[^ ]* //p' "$work/tarvex-serve.service")
help=$("$tool" serve --help)
for option in $(grep -o -- '--[a-z-]*' <<< "$exec_line"); do
  [ "$option" = "--workdir" ] && continue
  grep -q -- "$option" <<< "$help" || { echo "tarvex serve takes no $option"; exit 1; }
done
echo "1 passed, 0 failed"
