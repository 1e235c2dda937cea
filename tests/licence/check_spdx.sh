#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the project (the module, the tool, the headers, the
# tests, the build and the scripts) opens with the SPDX line of its licence,
# the Apache License 2.0: its first line, or its second after a #! line.
# Lists each file that lacks it; the status is 1 if one does.
# Usage: check_spdx.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
want='SPDX-License-Identifier: Apache-2.0'
missing=0
while IFS= read -r -d '' file; do
  line=$(head -n 1 "$file")
  [[ $line == '#!'* ]] && line=$(sed -n 2p "$file")
  if [[ $line != *"$want"* ]]; then
    echo "no '$want' at the top of $file" >&2
    missing=$((missing + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.c' '*.h' '*.rc' '*.def' '*.map' '*.cmake' '*.cmake.in' \
  '*.pc.in' '*.1.in' '*CMakeLists.txt' '*.sh' '*.py' '*.js' '*.mjs' ':!:.ci/*')
[ "$missing" -eq 0 ] || { echo "$missing source files lack the SPDX line" >&2; exit 1; }
