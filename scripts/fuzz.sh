#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every libFuzzer target of the `fuzz` preset for a share of a time
# budget, from its committed seed corpus. Fails on the first finding: the
# input is kept under build/fuzz/findings/; copy it into
# fuzz/regressions/<target>/ once fixed, and every test build replays it.
# Usage: scripts/fuzz.sh [total seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
total=${1:-60}

fuzzers=("$root"/build/fuzz/bin/*_fuzzer)
[ -x "${fuzzers[0]}" ] || { echo "no fuzz targets: build the fuzz preset first" >&2; exit 1; }
share=$(( total / ${#fuzzers[@]} ))
[ "$share" -ge 1 ] || share=1

for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzzer)
  work="$root/build/fuzz/work/$name"
  findings="$root/build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  echo "=== fuzz $name: ${share} s ==="
  # Paths are absolute: the targets change their working directory, to a
  # new one below TMPDIR (in memory when /dev/shm is there: the settings
  # target saves, and each save is flushed).
  TMPDIR="${FUZZ_TMPDIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}" \
  "$fuzzer" -max_total_time="$share" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$name" 2>"$work.log" || {
    tail -n 60 "$work.log" >&2
    echo "fuzz $name found a failure; its input is in $findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
done
