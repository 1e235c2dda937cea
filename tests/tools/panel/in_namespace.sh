#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a command in namespaces of its own: a network with only loopback (the
# fixed ports cannot clash with another test's, and nothing leaves this
# machine) and a process tree that the kernel ends whole when the command
# ends or is killed (no browser outlives its test). Exit 77 (skipped) where
# Chromium, puppeteer-core or the namespaces are missing.
here=$(dirname "$0")
chromium=${TARVEX_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "no $chromium: run scripts/setup.sh"; exit 77; }
[ -d "$here/node_modules/puppeteer-core" ] || { echo "no puppeteer-core: run scripts/setup.sh"; exit 77; }
unshare --net --pid --fork --kill-child --mount-proc true 2>/dev/null ||
  { echo "cannot make network and process namespaces here"; exit 77; }
# unshare ignores SIGTERM and SIGINT while it waits: kill it outright, and
# the kernel ends everything in the namespaces with it.
# Loopback also gets an address outside 127/8 (one of TEST-NET-1, on lo):
# with only loopback addresses, lookups that ask for configured address
# families (ser2net's of 127.0.0.1) find none.
unshare --net --pid --fork --kill-child --mount-proc sh -c '
  ip link set lo up && ip addr add 192.0.2.1/32 dev lo || exit 77
  exec "$@"' sh "$@" &
child=$!
trap 'kill -KILL $child 2>/dev/null; exit 143' TERM INT HUP
wait $child
