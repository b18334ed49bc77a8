#!/usr/bin/env bash
# The main job: builds the system and runs it without hardware. A simulated converter answers
# on 127.0.0.2; the service runs in the foreground in a private root folder; a pairing COM5 is
# added through the command protocol; its local port echoes through the simulated converter.
#
#   scripts/demo.sh          runs until Ctrl-C
#   scripts/demo.sh --once   checks the echo once and stops (for scripts)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev
bin=$PWD/build/bin

export VX8_ROOT
VX8_ROOT=$(mktemp -d /tmp/vx8demo.XXXXXX)
chmod 755 "$VX8_ROOT"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$VX8_ROOT"
}
trap stop EXIT
trap 'echo; echo "Stopping."; exit 0' INT TERM

wait_for() {  # wait_for <what> <command...>
  local what=$1; shift
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  echo "demo: $what did not come up" >&2
  exit 1
}

"$bin/vx8sim" --eth 127.0.0.2=12345678 >"$VX8_ROOT/vx8sim.log" 2>&1 &
pids+=($!)
wait_for "the simulated converter" grep -q '^ready' "$VX8_ROOT/vx8sim.log"

"$bin/VX8Service" &
pids+=($!)
wait_for "the service" "$bin/vx8ctl" delete "{00000000-0000-0000-0000-000000000000}" --timeout 0.2 >/dev/null 2>&1

echo "=== vx8ctl add COM5 Ethernet 127.0.0.2 RS-485"
"$bin/vx8ctl" add COM5 Ethernet 127.0.0.2 RS-485
port=$VX8_ROOT/dev/vx8/COM5
wait_for "the local port" test -e "$port"
wait_for "the converter's information" bash -c "'$bin/vx8ctl' list | grep -q 12345678"

echo "=== vx8ctl list"
"$bin/vx8ctl" list

# One round trip through the port: what goes out comes back from the simulated converter.
exec 3<>"$port"
printf 'hello, converter' >&3
IFS= read -r -t 5 -N 16 reply <&3 || true
exec 3>&-
echo "=== echo through $port: \"$reply\""
[ "$reply" = "hello, converter" ] || { echo "demo: no echo" >&2; exit 1; }

[ "${1:-}" = "--once" ] && exit 0
echo
echo "The local port is $port"
echo "Open it with any serial program, for example:  picocom $port"
echo "Press Ctrl-C to stop."
wait
