#!/usr/bin/env bash
# Self-play generation speed: positions per second of velmora-datagen with one
# thread and with K threads, classical evaluation, 5000 nodes a move (the
# shared data's settings), each for SECONDS seconds; then the ratio. The engine's
# own bench runs first, as a measure of how loaded the machine is, and each run
# also gives its positions per CPU second of its workers: when other work holds
# cores, the wall-clock ratio falls but that figure shows whether the workers
# themselves slow each other down.
#
#   tools/bench_datagen.sh [K] [SECONDS] [BUILD_DIR]      (defaults: 14 60 build/release)
set -euo pipefail
threads=${1:-14}
seconds=${2:-60}
build=${3:-build/release}
gen="$build/velmora-datagen"
[ -x "$gen" ] || { echo "no $gen: build the release preset first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
hours=$(awk -v s="$seconds" 'BEGIN { printf "%.6f", s / 3600 }')

nps=$("$build/velmora" bench 16 1 8 default depth classical 2>&1 | awk '/Nodes\/second/ { print $3 }')
echo "nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg), bench 16 1 8 classical: $nps nodes/s"

run() {  # threads -> "positions/s positions-per-CPU-second"
  "$gen" --out "$tmp/t$1" --threads "$1" --hours "$hours" --nodes 5000 --seed 1 --progress 100000 \
    2>"$tmp/t$1.log" || { cat "$tmp/t$1.log" >&2; exit 1; }
  sed -n 's/.*finished: .*  \([0-9]*\) pos\/s.* \([0-9]*\) positions per CPU second.*/\1 \2/p' "$tmp/t$1.log"
}

run 1 >"$tmp/one"
run "$threads" >"$tmp/many"
read -r one oneCpu <"$tmp/one"
read -r many manyCpu <"$tmp/many"
awk -v one="$one" -v oc="$oneCpu" -v many="$many" -v mc="$manyCpu" -v k="$threads" 'BEGIN {
  printf "1 thread: %d positions/s (%d per CPU second)\n", one, oc
  printf "%d threads: %d positions/s in all, %d per thread, %.1f times one thread (%d per CPU second)\n",
         k, many, many / k, many / one, mc
}'
