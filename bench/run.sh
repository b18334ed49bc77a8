#!/usr/bin/env bash
# Builds one benchmark (optimised, with debug information, no sanitizers) and runs it:
#
#   bench/run.sh relay [options]   VX8Service against socat (bench/relay.sh)
#   bench/run.sh load [options]    one service with 256 pairings (bench/load.sh)
#   bench/run.sh recovery [options] recovery times after faults (bench/recovery.sh)
#
# Options go to the program (--help lists them). The benchmarks run in a network namespace of
# their own and so need root. The build is the dev preset's (build/) unless VX8_BENCH_BUILD
# names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?"usage: bench/run.sh relay|load|recovery [options]"}
shift
case "$name" in relay|load|recovery) ;; *) echo "unknown benchmark: $name" >&2; exit 2 ;; esac
scripts/deps.sh

if [ -n "${VX8_BENCH_BUILD:-}" ]; then
  build=$VX8_BENCH_BUILD
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX8_SANITIZE=OFF \
    -DVX8_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target "vx8bench_$name"
else
  build=build
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target "vx8bench_$name"
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$build/bin/vx8bench_$name" "$@"
fi
exec "$build/bin/vx8bench_$name" "$@"
