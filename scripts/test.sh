#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the tests of each named preset in turn, all of them when
# none is named; "format" checks that every source file is laid out as
# .clang-format says.
# Usage: scripts/test.sh [--no-wine] [PRESET...]
#   PRESET: format default asan tsan fuzz win32 win64 packages
#   --no-wine: leave out the Windows builds (win32, win64); packages makes
#              and tests the Linux packages only
set -euo pipefail
cd "$(dirname "$0")/.."

all=(format default asan tsan fuzz win32 win64 packages)
wine=true
presets=()
for arg in "$@"; do
  case $arg in
    --no-wine) wine=false ;;
    -h | --help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
    *)
      [[ " ${all[*]} " == *" $arg "* ]] || { echo "test.sh: no preset $arg (${all[*]})" >&2; exit 2; }
      presets+=("$arg") ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=("${all[@]}")
if ! $wine; then
  kept=()
  for preset in "${presets[@]}"; do [[ $preset == win* ]] || kept+=("$preset"); done
  presets=("${kept[@]}")
fi

# Whether PRESET runs anything under Wine.
uses_wine() { [[ $1 == win* ]] || { [[ $1 == packages ]] && $wine; }; }
needs_wine=false
for preset in "${presets[@]}"; do uses_wine "$preset" && needs_wine=true; done
if $needs_wine; then scripts/setup.sh all; else scripts/setup.sh linux; fi
# The presets fix no job count: the caller's CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL, else one job per processor.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

check_format() {
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
}

# The Windows builds run their tests under Wine, in the prefix the presets
# share (TARVEX_WINEPREFIX). It is made afresh: a prefix made before wine32
# was installed cannot run 32-bit programs. One wineserver is kept alive for
# all Windows tests, so that each test program does not start its own.
start_wine() {
  export WINEPREFIX="$PWD/build/wineprefix"
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Its own output to a file: the COM port tests on pseudo-terminals make it
  # print its whole state, tens of thousands of lines, into the test log.
  wineserver -p >"$PWD/build/wineserver.log" 2>&1
  trap 'wineserver -k 2>/dev/null || true' EXIT
}

run_preset() {
  echo "=== $1 ==="
  case $1 in
    format) check_format ;;
    # Each fuzz target for its share of about a minute, from its seed corpus.
    fuzz) cmake --workflow --preset fuzz && scripts/fuzz.sh 60 ;;
    # The packages as a user gets them: made from the default, win32 and
    # win64 builds into dist/, then unpacked and run (the .zip under Wine).
    packages)
      if $wine; then
        scripts/package.sh >/dev/null && tests/package/check_packages.sh dist
      else
        scripts/package.sh linux >/dev/null && tests/package/check_packages.sh dist linux
      fi ;;
    *) cmake --workflow --preset "$1" ;;
  esac
}

wine_started=false
for preset in "${presets[@]}"; do
  if uses_wine "$preset" && ! $wine_started; then start_wine; wine_started=true; fi
  run_preset "$preset"
done
