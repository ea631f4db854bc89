#!/usr/bin/env bash
# Thread scaling: nodes per second of the built-in benchmark positions searched
# for a fixed time each, with 1 thread and with N threads (default 8), classical
# evaluation. Prints both figures and their ratio.
#   tools/bench_threads.sh [engine] [threads] [ms per position]
set -euo pipefail
bin=${1:-build/release/velmora}
threads=${2:-8}
ms=${3:-300}

nps() {
  "$bin" bench 64 "$1" "$ms" default movetime classical 2>&1 >/dev/null |
    sed -n 's/^Nodes\/second *: *//p'
}

one=$(nps 1)
many=$(nps "$threads")
echo "1 thread: $one nodes/s"
echo "$threads threads: $many nodes/s"
awk -v a="$many" -v b="$one" -v t="$threads" 'BEGIN { printf "ratio %d/1: %.2f\n", t, a / b }'
