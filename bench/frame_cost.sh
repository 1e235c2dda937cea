#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per frame, counted by callgrind: Control through the loaded
# module for a move (code 1), the stop (16) and a preset recall (25), against
# a frame filled by hand in the same harness. Counts, unlike times, do not
# move with the load of a shared machine.
# Usage: bench/frame_cost.sh [BIN_DIR]   (default build/default/bin)
set -euo pipefail
bin=${1:-"$(dirname "$0")/../build/default/bin"}
bin=$(cd "$bin" && pwd)
calls=1000000
if ! command -v valgrind >/dev/null; then
  echo "frame_cost: valgrind is not installed; nothing measured" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the factory reads ini/PTZ.ini here: there is none

# Instructions inside the Measure function of one case, per call.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" \
    --toggle-collect='*Measure*' "$bin/frame_cost" "$bin/Tarvex.so" "$1" "$calls" \
    >/dev/null 2>"$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
  awk -v calls="$calls" '/^totals:/ { printf "%.1f", $2 / calls }' "$work/$1.out"
}

baseline=$(count baseline)
printf '%-10s %8s %8s\n' case instr ratio
printf '%-10s %8s %8s\n' baseline "$baseline" 1.00
for c in move stop preset; do
  n=$(count "$c")
  printf '%-10s %8s %8s\n' "$c" "$n" "$(awk -v n="$n" -v b="$baseline" 'BEGIN { printf "%.2f", n / b }')"
done
