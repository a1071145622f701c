#!/usr/bin/env bash
# Runs the driver's dispatch fuzz target for a bounded time and prints its executions and
# findings. Usage: fuzz.sh BUILD_DIR SECONDS. Exits non-zero when the fuzzer found something.
set -uo pipefail
build=$1
seconds=$2
target=$build/Src/KernMode/LumoMJPG/fuzz/lumomjpg_dispatch_fuzz
corpus=$build/fuzz-corpus
findings=$build/fuzz-findings
rm -rf "$findings"
mkdir -p "$corpus" "$findings"
log=$build/fuzz.log
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" -max_len=1100 \
  "$corpus" >"$log" 2>&1
status=$?
executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
found=$(find "$findings" -type f | wc -l)
echo "dispatch fuzz: ${executions:-0} executions in ${seconds} s, ${found} finding(s)"
if [ $status -ne 0 ] || [ "$found" -ne 0 ]; then
  tail -40 "$log"
  exit 1
fi
