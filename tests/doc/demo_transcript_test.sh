#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo's transcript in the tool's guide against what `tarvex demo`
# prints: the session line for line, and the tour's frames in their order.
# What differs from run to run is left out: the frames' times, the module's
# path and handle, and where the head's lines fall among the tour's frames,
# which the tour's real-time worker decides.
# Usage: demo_transcript_test.sh TOOL GUIDE
set -uo pipefail
tool=$1
guide=$2

# Frame times as T, the module's path and handle as placeholders.
normal() {
  sed -E 's/^ +[0-9]+\.[0-9]{3}  /  T  /; s/^(module +).*/\1MODULE/; s/^(handle +).*/\1HANDLE/'
}
session() { sed '/^> tour /q'; }
tour_frames() { sed -n '/^> tour /,$p' | grep -E '^  T  |^> '; }

written=$(awk '/`tarvex demo`, which prints:/ { found = 1; next }
  found && /^```text$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside' "$guide" | normal)
[ -n "$written" ] || { echo "$guide has no demo transcript" >&2; exit 1; }
printed=$("$tool" demo 2>&1 | normal)

status=0
if ! diff <(session <<<"$written") <(session <<<"$printed") >&2; then
  echo "the demo's session differs from $guide (< the guide, > the demo)" >&2
  status=1
fi
if ! diff <(tour_frames <<<"$written") <(tour_frames <<<"$printed") >&2; then
  echo "the demo's tour differs from $guide (< the guide, > the demo)" >&2
  status=1
fi
[ $status -eq 0 ] && echo "the guide's demo transcript is what tarvex demo prints"
exit $status
