#!/usr/bin/env bash
# Calibrates the UCI_Elo scale of limited strength with the match tool.
#
# The scale is fixed by two anchors at 10 s + 0.1 s on one thread: GNU Chess
# 6.2.7 (Debian's gnuchess) counts as 2600 and Toga II 3.0 (toga2) as 2900.
# Levels below the anchors are measured by a chain: each level against the next
# stronger one, the top of the chain against GNU Chess. A level's measured Elo
# is its anchor's (or its stronger neighbour's measured) Elo plus the match's
# difference; the calibration holds when every level is within +-75 of the
# level set against its own anchor (2600 GNU Chess, the top level Toga II) and
# along the chain, and the measured levels rise with the set ones. The cross
# matches (each anchor level against the other anchor) show how far apart the
# two anchors are for this engine.
#
# Usage: tools/calibrate_strength.sh COMMAND
#   check      the engine, the match tool, the openings and both opponents are there
#   sanity     a short run of everything (minutes, not hours): only a first look
#   anchors    the anchor matches, ANCHOR_GAMES games each
#   chain      the chain, CHAIN_GAMES games per link
#   full       anchors, then chain, then the README table
#   table      the README table from the results already in OUT
#   timecheck  time per move of limited and unlimited searches under the same
#              "go" commands (a benchmark-style check; nothing is played)
#
# Settings (environment): ENGINE, MATCH, OPENINGS, OUT (results: PGN, logs and
# one result line per match), CONCURRENCY (2), TC (10+0.1), ANCHOR_GAMES (400),
# CHAIN_GAMES (200), CHAIN (levels, weakest first: "1000 1400 1800 2200 2600"),
# ANCHORS ("LEVEL:OPPONENT ..." with OPPONENT gnuchess or toga2:
# "2600:gnuchess 2850:toga2 2850:gnuchess 2600:toga2"), SEED (opening shuffle, 1).
# A match whose PGN is already in OUT is resumed, not replayed: a full run can be
# stopped and started again.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ENGINE=${ENGINE:-$ROOT/build/release/velmora}
MATCH=${MATCH:-$ROOT/build/release/tools/match/velmora-match}
OPENINGS=${OPENINGS:-$ROOT/../shared/openings.epd}
OUT=${OUT:-$ROOT/build/calibration}
CONCURRENCY=${CONCURRENCY:-2}
TC=${TC:-10+0.1}
ANCHOR_GAMES=${ANCHOR_GAMES:-400}
CHAIN_GAMES=${CHAIN_GAMES:-200}
CHAIN=${CHAIN:-1000 1400 1800 2200 2600}
ANCHORS=${ANCHORS:-2600:gnuchess 2850:toga2 2850:gnuchess 2600:toga2}
SEED=${SEED:-1}

GNUCHESS_ELO=2600
TOGA_ELO=2900

die() { echo "calibrate_strength: $*" >&2; exit 1; }

# Debian's game binaries sit in /usr/games, which is not on every PATH (and
# gnuchessu calls gnuchess through it).
export PATH="$PATH:/usr/games"
find_program() { command -v "$1" 2>/dev/null || true; }

opponent_cmd() {
  case "$1" in
    gnuchess) find_program gnuchessu ;;  # the UCI mode of gnuchess, as one word
    toga2) find_program toga2 ;;
    *) die "unknown opponent '$1' (gnuchess or toga2)" ;;
  esac
}

opponent_elo() { case "$1" in gnuchess) echo $GNUCHESS_ELO ;; toga2) echo $TOGA_ELO ;; esac; }

# Both anchors open from their own book unless told otherwise; every game must
# start from the match's opening. Toga's default table (128 MiB) is cut to ours.
opponent_options() {
  case "$1" in
    gnuchess) echo "option.OwnBook=false option.Hash=16" ;;
    toga2) echo "option.OwnBook=false option.Hash=16" ;;
  esac
}

check() {
  local ok=1
  [ -x "$ENGINE" ] || { echo "missing engine $ENGINE: cmake --preset release && cmake --build --preset release"; ok=0; }
  [ -x "$MATCH" ] || { echo "missing match tool $MATCH (built with the engine)"; ok=0; }
  [ -r "$OPENINGS" ] || { echo "missing openings $OPENINGS (set OPENINGS)"; ok=0; }
  local missing=()
  [ -n "$(opponent_cmd gnuchess)" ] || missing+=(gnuchess)
  [ -n "$(opponent_cmd toga2)" ] || missing+=(toga2)
  if [ ${#missing[@]} -gt 0 ]; then
    # Without --no-install-recommends apt also brings in a GUI and other engines.
    echo "missing opponents: ${missing[*]}; install them with"
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}"
    ok=0
  fi
  [ $ok -eq 1 ] || return 1
  echo "engine $ENGINE; match tool $MATCH; openings $OPENINGS"
  echo "gnuchess: $(opponent_cmd gnuchess); toga2: $(opponent_cmd toga2)"
}

limited() {  # the engine settings of one level
  echo "cmd=$ENGINE name=velmora-$1 option.UCI_LimitStrength=true option.UCI_Elo=$1 option.Threads=1 option.Hash=16"
}

# Plays one match (resuming its PGN when there is one) and writes
# "NAME GAMES DIFF ERROR" to OUT/NAME.result. The first engine is the limited one.
play() {
  local name=$1 games=$2 first=$3 second=$4
  mkdir -p "$OUT"
  local pgn="$OUT/$name.pgn" resume=--overwrite
  [ -s "$pgn" ] && resume=--resume
  # shellcheck disable=SC2086
  "$MATCH" --engine $first --engine $second --tc "$TC" --games "$games" \
    --openings "$OPENINGS" --seed "$SEED" --concurrency "$CONCURRENCY" \
    --adjudicate resign=1000:5 draw=40:10:10 maxplies=400 --report 50 --quiet \
    --pgn "$pgn" $resume >"$OUT/$name.log" 2>&1 || die "match $name failed: see $OUT/$name.log"
  local line n
  line=$(grep '^Elo difference:' "$OUT/$name.log" | tail -1)
  n=$(grep -o '^Score of .*: [0-9]* - [0-9]* - [0-9]*' "$OUT/$name.log" | tail -1 |
      awk '{print $(NF-4) + $(NF-2) + $NF}')
  # "Elo difference: 12.3 +/- 45.6 (...)"; a clean sweep prints inf.
  echo "$name $n $(echo "$line" | awk '{print $3, $5}')" >"$OUT/$name.result"
  echo "$name: $(grep '^Score of' "$OUT/$name.log" | tail -1); $line"
}

result() { [ -r "$OUT/$1.result" ] && cat "$OUT/$1.result"; }

anchors() {
  local a level opp
  for a in $ANCHORS; do
    level=${a%%:*} opp=${a##*:}
    [ -n "$(opponent_cmd "$opp")" ] || die "$opp is not installed (run: $0 check)"
    play "anchor-$level-$opp" "$ANCHOR_GAMES" "$(limited "$level")" \
      "cmd=$(opponent_cmd "$opp") name=$opp $(opponent_options "$opp")"
  done
}

chain() {
  local levels=($CHAIN) i
  for ((i = 0; i + 1 < ${#levels[@]}; ++i)); do
    play "chain-${levels[i]}-${levels[i+1]}" "$CHAIN_GAMES" "$(limited "${levels[i]}")" \
      "$(limited "${levels[i+1]}")"
  done
}

# The README table: each measured level with its opponent, games, measured Elo
# and interval. The chain hangs from the top level's anchor against GNU Chess.
table() {
  local a level opp r
  echo "| UCI_Elo | opponent | games | measured Elo (95%) | time control |"
  echo "| --- | --- | --- | --- | --- |"
  for a in $ANCHORS; do
    level=${a%%:*} opp=${a##*:}
    r=$(result "anchor-$level-$opp") || continue
    echo "$r" | awk -v set="$level" -v opp="$opp" -v base="$(opponent_elo "$opp")" -v tc="$TC" \
      '{printf "| %d | %s (%d) | %d | %.0f +/- %.0f | %s |\n", set, opp, base, $2, base + $3, $4, tc}'
  done
  local levels=($CHAIN) top top_elo top_err i
  top=${levels[${#levels[@]}-1]}
  r=$(result "anchor-$top-gnuchess") || { echo "(no anchor-$top-gnuchess result: the chain hangs from it)"; return; }
  top_elo=$(echo "$r" | awk -v b=$GNUCHESS_ELO '{print b + $3}')
  top_err=$(echo "$r" | awk '{print $4}')
  for ((i = ${#levels[@]} - 2; i >= 0; --i)); do
    r=$(result "chain-${levels[i]}-${levels[i+1]}") || break
    # Errors of the links add up in quadrature along the chain.
    read -r top_elo top_err < <(echo "$r" | awk -v e="$top_elo" -v s="$top_err" \
      '{printf "%.1f %.1f\n", e + $3, sqrt(s * s + $4 * $4)}')
    echo "$r" | awk -v set="${levels[i]}" -v up="${levels[i+1]}" -v e="$top_elo" -v s="$top_err" \
      -v tc="$TC" '{printf "| %d | UCI_Elo %d (chain) | %d | %.0f +/- %.0f | %s |\n", set, up, $2, e, s, tc}'
  done
}

# Time from "go" to "bestmove" for the first openings, unlimited and at a few
# levels, under the clock of a game at 10 s + 0.1 s (a limited search must
# never take longer than the unlimited one under the same command).
timecheck() {
  local positions=${TIMECHECK_POSITIONS:-40}
  local go=${TIMECHECK_GO:-go wtime 10000 btime 10000 winc 100 binc 100}
  local configs=("off" 1000 2000 2600 2850) cfg
  mapfile -t fens < <(head -n "$positions" "$OPENINGS" | cut -d' ' -f1-4)
  declare -A ms
  for cfg in "${configs[@]}"; do
    coproc ENG { "$ENGINE"; }
    local in=${ENG[1]} outfd=${ENG[0]} line
    if [ "$cfg" != off ]; then
      echo "setoption name UCI_LimitStrength value true" >&"$in"
      echo "setoption name UCI_Elo value $cfg" >&"$in"
    fi
    local i t0 t1
    for i in "${!fens[@]}"; do
      echo "ucinewgame" >&"$in"
      echo "position fen ${fens[i]} 0 1" >&"$in"
      echo "isready" >&"$in"
      while read -r line <&"$outfd"; do [ "$line" = readyok ] && break; done
      t0=${EPOCHREALTIME/[.,]/}
      echo "$go" >&"$in"
      while read -r line <&"$outfd"; do [[ $line == bestmove* ]] && break; done
      t1=${EPOCHREALTIME/[.,]/}
      ms[$cfg,$i]=$(( (t1 - t0) / 1000 ))
    done
    echo quit >&"$in"
    wait "$ENG_PID" 2>/dev/null || true
  done
  echo "time from go to bestmove over ${#fens[@]} positions, '$go'"
  for cfg in "${configs[@]}"; do
    local sum=0 max=0 longer=0 v base
    for i in "${!fens[@]}"; do
      v=${ms[$cfg,$i]} base=${ms[off,$i]}
      sum=$((sum + v)); [ "$v" -gt "$max" ] && max=$v
      # A few milliseconds of scheduling noise do not count.
      [ "$v" -gt $((base + base / 10 + 5)) ] && longer=$((longer + 1))
    done
    printf '%-6s mean %5d ms  max %5d ms  longer than unlimited: %d\n' \
      "$cfg" $((sum / ${#fens[@]})) "$max" "$longer"
  done
}

case "${1:-}" in
  check) check ;;
  anchors) anchors ;;
  chain) chain ;;
  table) table ;;
  full) check; anchors; chain; table ;;
  sanity)
    check
    ANCHOR_GAMES=${ANCHOR_GAMES_SANITY:-20} CHAIN_GAMES=${CHAIN_GAMES_SANITY:-40} \
      ANCHORS=${ANCHORS_SANITY:-2600:gnuchess 2850:toga2} OUT=${OUT_SANITY:-$OUT/sanity} \
      bash -c "'$0' anchors && '$0' chain && '$0' table"
    ;;
  timecheck) timecheck ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
esac
