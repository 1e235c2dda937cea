#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the module and the tarvex tool, and runs the demo session: a camera
# driven through the module on a virtual line, no hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux
cmake --preset default >/dev/null
cmake --build --preset default --target tarvex Tarvex >/dev/null
build/default/bin/tarvex demo
