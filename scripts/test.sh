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
