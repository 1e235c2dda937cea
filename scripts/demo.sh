#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the module and the tarvex tool, and runs the demo session: a camera
# driven through the module on a virtual line, no hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the build of these two needs: the tests' packages come with
# scripts/test.sh, and the build without tests is a folder of its own.
scripts/setup.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target tarvex Tarvex >/dev/null
build/demo/bin/tarvex demo
