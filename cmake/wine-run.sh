#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under Wine in a private prefix: the CMake emulator of
# the Windows cross builds. Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#
# The prefix is made on first use, under a lock so that tests started in
# parallel do not all try to make it. A wineserver that scripts/test.sh keeps
# alive for the prefix (wineserver -p) saves the start-up of each run.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -e "$prefix/.tarvex-ready" ]; then
  mkdir -p "$prefix"
  # No Mono or Gecko: console test programs need neither, and their install
  # dialogs would only slow the first run down.
  WINEDLLOVERRIDES="mscoree,mshtml=" flock "$prefix/.init-lock" sh -c \
    '[ -e "$WINEPREFIX/.tarvex-ready" ] || { wineboot --init >/dev/null 2>&1 && touch "$WINEPREFIX/.tarvex-ready"; }'
fi

# A test that gives the program a terminal to use as its console (the only
# way Wine turns a typed Ctrl-C into a console event) sets
# WINE_RUN_ON_TERMINAL: the program keeps the caller's standard streams and
# its process id, and is not run again.
if [ -n "${WINE_RUN_ON_TERMINAL:-}" ]; then
  exec wine "$@"
fi

# The program's output goes through files, not straight to our stdout: Wine
# starts its helper processes (services.exe and the like) from whichever
# program needs them first, they inherit its output descriptors, and with a
# persistent wineserver they live on. Holding the caller's pipe, they would
# make CTest wait for an end of file that never comes.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
# A test that feeds the program's standard input names the file in
# WINE_RUN_STDIN; other runs read nothing.
stdin=${WINE_RUN_STDIN:-/dev/null}
run() {
  status=0
  wine "$@" >"$out" 2>"$err" <"$stdin" || status=$?
}
# Two failures of Wine itself, not of the program, seen now and then on a
# loaded machine (a two-core one running eight tests at once): the launcher
# gives up before the program starts ("Application could not be started"),
# or Wine's loader dies of SIGSEGV (status 139) as a 32-bit program exits,
# after it has finished. A fault in the program is a Windows exception with
# a status of its own, not 139. Such a run is repeated, at most twice.
wine_failed() {
  [ "$status" -eq 139 ] && return 0
  # Wine's start.exe prints this one on the program's own stdout.
  [ "$status" -ne 0 ] && grep -qs "^Application could not be started" "$out" "$err"
}
run "$@"
for retry in 1 2; do
  wine_failed || break
  echo "wine-run.sh: Wine failed (status $status); running again ($retry)" >&2
  run "$@"
done
cat "$out"
cat "$err" >&2
exit "$status"
