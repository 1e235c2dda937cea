#!/usr/bin/env bash
# Builds and runs every test: each preset in turn, from a clean configure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh all

linux_presets=(default asan tsan)
for preset in "${linux_presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Each fuzz target for its share of about a minute, from its seed corpus.
echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh 60

# The Windows builds run their tests under Wine, in the prefix the presets
# share (TARVEX_WINEPREFIX). It is made afresh: a prefix made before wine32
# was installed cannot run 32-bit programs. One wineserver is kept alive for
# all Windows tests, so that each test program does not start its own.
windows_presets=(win32 win64)
export WINEPREFIX="$PWD/build/wineprefix"
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
for preset in "${windows_presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
