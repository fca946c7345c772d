#!/usr/bin/env bash
# Online-play figures through the chaos relay on 127.0.0.1, from two netpeer
# processes: wire bytes per second, time to running, felt input delay,
# rollbacks. Usage: tools/net_figures.sh [BUILD_DIR] (default build/release).
# Prints one line per run: the row's settings, then the guest's figures.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BIN="${1:-$ROOT/build/release}/bin"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

field() { grep -o "\"$2\":[^,}]*" <<<"$1" | head -1 | cut -d: -f2; }
sub() { grep -o "\"$2\":{[^}]*}" <<<"$1" | head -1; }

# pair MACHINE FRAMES DELAY LOSS EACH_WAY_MS [JITTER_MS]: one paced run.
pair() {
  local machine=$1 frames=$2 delay=$3 loss=$4 ms=$5 jitter=${6:-0} port relay_port
  "$BIN/netpeer" --host 0 --machine "$machine" --frames "$frames" --delay "$delay" --seed 11 --paced \
    --seconds 120 >"$WORK/host" &
  local host=$!
  until grep -q hosting "$WORK/host" 2>/dev/null; do sleep 0.01; done
  port=$(field "$(head -1 "$WORK/host")" port)
  "$BIN/chaos_relay" --target "$port" --loss "$loss" --delay "$ms" --jitter "$jitter" --seed 7 \
    --seconds 150 >"$WORK/relay" &
  local relay=$!
  until grep -q '^port' "$WORK/relay" 2>/dev/null; do sleep 0.01; done
  relay_port=$(head -1 "$WORK/relay" | cut -d' ' -f2)
  "$BIN/netpeer" --join "127.0.0.1:$relay_port" --machine "$machine" --frames "$frames" --delay "$delay" \
    --seed 22 --paced --seconds 120 >"$WORK/guest" || true
  wait "$host" || true
  kill "$relay" 2>/dev/null || true
  wait "$relay" 2>/dev/null || true
  local run end hend
  run=$(grep '"running"' "$WORK/guest" || true)
  end=$(grep '"end"' "$WORK/guest" || true)
  hend=$(grep '"end"' "$WORK/host" || true)
  printf '%-5s delay %d loss %-4s %3s+-%-3s ms | running %s ms blob %s chunks %s | out %s B/s in %s B/s | ' \
    "$machine" "$delay" "$loss" "$ms" "$((jitter / 2))" "$(field "$run" ms)" "$(field "$run" blob)" \
    "$(field "$run" chunks)" "$(field "$end" run_out_bps)" "$(field "$end" run_in_bps)"
  local played
  played=$(field "$end" played_s)
  printf 'rollbacks %s/s rerun %s/s deepest %s | felt local %s remote %s | host %s\n' \
    "$(awk -v a="$(field "$end" rollbacks)" -v t="$played" 'BEGIN{printf "%.1f", (t>0)?(a/t):0}')" \
    "$(awk -v a="$(field "$end" rerun)" -v t="$played" 'BEGIN{printf "%.1f", (t>0)?(a/t):0}')" \
    "$(field "$end" deepest)" "$(sub "$end" felt_local | sed 's/"felt_local"://')" \
    "$(sub "$end" felt_remote | sed 's/"felt_remote"://')" "$(field "$hend" message)"
}

echo "== wire bytes and felt delay: board, 700 frames paced"
for ms in 25 75; do
  for loss in 0 0.1; do pair board 700 2 "$loss" "$ms"; done
  for delay in 0 4; do pair board 700 "$delay" 0 "$ms"; done
done
echo "== time to running: the 500 KB fake state (50 KB random), 60 frames paced"
for ms in 0 50 150 250; do
  for loss in 0 0.1 0.5; do pair fake 60 2 "$loss" "$ms"; done
done
echo "== time to running: the board"
for ms in 0 250; do
  for loss in 0 0.5; do pair board 60 2 "$loss" "$ms"; done
done
