#!/usr/bin/env bash
# The load benchmark: one service with 256 pairings on 64 simulated converters, Ethernet and
# USB (start-up, memory, idle and busy CPU). --idle-seconds 10 makes it shorter.
exec "$(dirname "$0")/run.sh" load "$@"
