#!/usr/bin/env bash
# Runs every benchmark program the build produced; each ends with its "NAME ratio: X" line.
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  found=1
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built yet"
