#!/usr/bin/env bash
# The main job: builds the system, starts a simulated converter on 127.0.0.2 and reads its
# information block through the real exchange code with the command-line manager.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev
bin=build/bin

log=$(mktemp)
"$bin/vx8sim" --eth 127.0.0.2=12345678 >"$log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do
  grep -q '^ready' "$log" && break
  kill -0 $sim 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.05
done
cat "$log"

echo "=== vx8ctl info 127.0.0.2"
"$bin/vx8ctl" info 127.0.0.2
