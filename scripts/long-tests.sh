#!/usr/bin/env bash
# The long variants, run on demand (not by the test command): the fault-injection tests in many
# rounds and with larger payloads, in the ASan+UBSan build, then every fuzz target for longer.
#
#   scripts/long-tests.sh [seconds per fuzz target, default 600]
#
# Needs root (the tests make network namespaces of their own). Takes about an hour with the
# default fuzz time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/deps.sh

echo "=== asan: fault injection, long variants"
cmake --preset asan >/dev/null
cmake --build --preset asan --target vx8_integration_tests
VX8_LONG_TESTS=1 build-asan/bin/vx8_integration_tests \
  --gtest_filter='FaultInjection*:ExchangeLock*:StatusMemory*'

echo "=== fuzz: every target for $seconds s"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in build-fuzz/bin/fuzz_*; do
  name=${target##*/fuzz_}
  work=build-fuzz/fuzz/corpus/$name
  mkdir -p "$work"
  echo "--- $name"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work" "fuzz/corpus/$name"
done
