#!/bin/sh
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

# The program's output goes through files, not straight to our stdout: Wine
# starts its helper processes (services.exe and the like) from whichever
# program needs them first, they inherit its output descriptors, and with a
# persistent wineserver they live on. Holding the caller's pipe, they would
# make CTest wait for an end of file that never comes.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run() {
  status=0
  wine "$@" >"$out" 2>"$err" </dev/null || status=$?
}
run "$@"
# Wine 8's loader itself now and then dies of SIGSEGV (status 139) as a
# 32-bit program exits on a loaded machine, after the program has finished
# (about one run in fifty at a load of 8). A fault in the program would be a
# Windows exception with its own status, not this one; such a run is
# repeated once.
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: Wine died of SIGSEGV; running once more" >&2
  run "$@"
fi
cat "$out"
cat "$err" >&2
exit "$status"
