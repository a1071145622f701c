#!/usr/bin/env bash
# Runs every benchmark program the build produced; each ends with its "NAME ratio: X" line.
# Benchmarks keep their data files in the build's bench-work folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work="$build/bench-work"
mkdir -p "$work"
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  found=1
  (cd "$work" && "$b")
done
[ $found -eq 1 ] || echo "no benchmarks built yet"
