#!/usr/bin/env bash
# Nodes per second of one search thread when many engine processes run at once,
# for the network and for the classical evaluation: N copies of
# "bench HASH 1 DEPTH default depth EVAL" start together, and the median of their
# nodes per second is printed beside the figure of the first count (one copy
# alone, by default). A match with many games at once loads the machine the same
# way; where the network's figure falls faster than the classical one, its memory
# traffic is what costs it.
#
# Usage: tools/bench_load.sh [ENGINE]
# Settings (environment): COUNTS (numbers of copies, "1 4 8 14"), DEPTH (13),
# HASH (16), EVALS ("NNUE classical").
set -euo pipefail

engine=${1:-build/release/velmora}
counts=${COUNTS:-1 4 8 14}
depth=${DEPTH:-13}
hash=${HASH:-16}
evals=${EVALS:-NNUE classical}

[[ -x $engine ]] || { echo "bench_load: no engine at $engine" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The median of the "Nodes/second" lines of the files given.
median_nps() {
  awk '/^Nodes\/second/ { print $3 }' "$@" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

printf '%-10s %7s %12s %9s\n' eval copies "nodes/s" "of alone"
for eval in $evals; do
  alone=""
  for n in $counts; do
    rm -f "$out"/*
    for ((i = 0; i < n; ++i)); do
      "$engine" bench "$hash" 1 "$depth" default depth "$eval" >"$out/$i.txt" 2>&1 &
    done
    wait
    nps=$(median_nps "$out"/*.txt) || { echo "bench_load: no result from bench" >&2; exit 1; }
    [[ -n $alone ]] || alone=$nps
    printf '%-10s %7d %12d %8.1f%%\n' "$eval" "$n" "$nps" "$(awk -v a="$nps" -v b="$alone" 'BEGIN { print 100 * a / b }')"
  done
done
