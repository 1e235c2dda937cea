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
exec wine "$@"
