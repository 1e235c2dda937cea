#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every relative link of the README and docs/ leads to a file, in the
# repository and installed: share/doc/tarvex/ holds README.md, docs/ (its
# documents and pictures) and examples/ as the repository does, and nothing
# else a link could reach.
# Usage: links_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
failures=()
for doc in README.md docs/*.md; do
  dir=$(dirname "$doc")
  while IFS= read -r target; do
    target=${target%%#*}
    [ -n "$target" ] || continue
    path=$(realpath -m --relative-to=. "$dir/$target")
    if [ ! -e "$path" ]; then
      failures+=("$doc: $target leads nowhere")
    elif [[ $path != README.md && $path != docs/*.md && $path != docs/*.png &&
            $path != examples/* ]]; then
      failures+=("$doc: $target is not installed beside the documents")
    fi
  done < <(grep -oE '\]\([^)]+\)' "$doc" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:')
done
if [ ${#failures[@]} -gt 0 ]; then
  printf '%s\n' "${failures[@]}" >&2
  exit 1
fi
echo "every link of the README and docs/ leads to an installed document"
