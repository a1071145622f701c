#!/usr/bin/env bash
# Runs the main example: a capture from a simulated board into an AVI file.
set -euo pipefail
build=${1:-build}
demo="$build/Tools/capture_demo"
if [ ! -x "$demo" ]; then
  echo "the capture example is not built yet" >&2
  exit 1
fi
"$demo" "${DEMO_OUT:-capture.avi}"
