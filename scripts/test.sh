#!/usr/bin/env bash
# Builds everything twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test in both builds; then builds the fuzz targets with clang and runs each of
# them briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in dev asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: tests"
  ctest --preset "$preset"
done

echo "=== fuzz: configure, build and a short run of every target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
