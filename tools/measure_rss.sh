#!/usr/bin/env bash
# Resident memory of one engine process with default options: after "isready"
# and while "go depth 20" runs, as VmRSS (now) and VmHWM (the peak so far) from
# /proc/<pid>/status. Extra arguments are sent as commands before "isready",
# e.g.  tools/measure_rss.sh build/release/velmora "setoption name Use NNUE value false"
set -euo pipefail

engine=${1:-build/release/velmora}
shift || true
depth=${DEPTH:-20}

coproc ENGINE { exec "$engine"; }
pid=$ENGINE_PID
trap 'kill "$pid" 2>/dev/null || true' EXIT

status() { awk -v k="$1" '$1 == k":" { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

wait_for() {
  local line
  while IFS= read -r -u "${ENGINE[0]}" line; do
    [[ $line == $1* ]] && return 0
  done
  echo "engine ended before '$1'" >&2
  exit 1
}

for cmd in "$@"; do echo "$cmd" >&"${ENGINE[1]}"; done
echo isready >&"${ENGINE[1]}"
wait_for readyok
printf 'after isready:        VmRSS %6s MiB  VmHWM %6s MiB\n' "$(status VmRSS)" "$(status VmHWM)"

echo "go depth $depth" >&"${ENGINE[1]}"
# Sample while the search runs; the reader below ends the sampling.
(
  max=0
  while kill -0 "$pid" 2>/dev/null; do
    r=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    ((r > max)) && { max=$r; echo "$max" >"/tmp/measure_rss.$pid"; }
    sleep 0.1
  done
) &
sampler=$!
wait_for bestmove
printf 'during go depth %s:   VmRSS %6s MiB  VmHWM %6s MiB  (largest VmRSS sampled %s MiB)\n' "$depth" \
  "$(status VmRSS)" "$(status VmHWM)" "$(awk '{ printf "%.1f", $1 / 1024 }' "/tmp/measure_rss.$pid" 2>/dev/null)"
echo quit >&"${ENGINE[1]}"
wait "$pid" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
rm -f "/tmp/measure_rss.$pid"
