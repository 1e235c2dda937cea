#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a command in a network namespace of its own that has only loopback,
# with multicast on it: the ONVIF clients' discovery goes to the WS-Discovery
# group, and nothing can leave this machine. Exit 77 (skipped) where no
# namespace can be made or a client is missing.
for client in onvif node-onvif; do
  [ -d "$(dirname "$0")/node_modules/$client" ] || { echo "no npm $client client: run scripts/setup.sh"; exit 77; }
done
command -v onvif-util >/dev/null 2>&1 || { echo "no onvif-util: run scripts/setup.sh"; exit 77; }
unshare -n true 2>/dev/null || { echo "cannot make a network namespace here"; exit 77; }
exec unshare -n sh -c '
  ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo || exit 77
  exec "$@"' sh "$@"
