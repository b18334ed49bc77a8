#!/usr/bin/env bash
# The relay benchmark: VX8Service against socat (latency, throughput, CPU, idle pairings).
exec "$(dirname "$0")/run.sh" relay "$@"
