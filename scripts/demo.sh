#!/usr/bin/env bash
# Runs the main example: a capture from a simulated board into an AVI file. The demo's own file
# (build/demo/capture.avi) is replaced on every run; a file named by DEMO_OUT is never
# overwritten. DEMO_ARGS passes further options (see capture_demo --help).
set -euo pipefail
build=${1:-build}
demo="$build/Tools/CaptureDemo/capture_demo"
if [ ! -x "$demo" ]; then
  echo "the capture example is not built yet" >&2
  exit 1
fi
if [ -n "${DEMO_OUT:-}" ]; then
  # shellcheck disable=SC2086
  exec "$demo" ${DEMO_ARGS:-} "$DEMO_OUT"
fi
mkdir -p "$build/demo"
# shellcheck disable=SC2086
exec "$demo" --force ${DEMO_ARGS:-} "$build/demo/capture.avi"
