#!/usr/bin/env bash
# The recovery benchmark: how long the bridge takes to recover from a converter that vanishes
# and returns, a data connection dropped mid-stream, a service killed while relaying, and
# unreliable UDP at the start (median and worst over --rounds, default 5).
exec "$(dirname "$0")/run.sh" recovery "$@"
