#!/usr/bin/env bash
# Builds and runs every test: each preset in turn, from a clean configure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh all

run_preset() {
  echo "=== $1 ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

for preset in default asan tsan; do run_preset "$preset"; done

# Each fuzz target for its share of about a minute, from its seed corpus.
echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh 60

# The Windows builds run their tests under Wine, in the prefix the presets
# share (TARVEX_WINEPREFIX). It is made afresh: a prefix made before wine32
# was installed cannot run 32-bit programs. One wineserver is kept alive for
# all Windows tests, so that each test program does not start its own.
export WINEPREFIX="$PWD/build/wineprefix"
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
for preset in win32 win64; do run_preset "$preset"; done

# The packages as a user gets them: made from the builds above into dist/,
# then unpacked and run (the .zip under Wine, so while the wineserver lives).
echo "=== packages ==="
scripts/package.sh >/dev/null
tests/package/check_packages.sh dist
