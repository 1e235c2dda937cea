#!/usr/bin/env bash
# Builds the module and runs the demo session on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux
cmake --preset default >/dev/null
cmake --build --preset default --target example_host Tarvex >/dev/null
build/default/bin/example_host
