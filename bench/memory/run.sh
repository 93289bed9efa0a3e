#!/usr/bin/env bash
# Resident memory of the real application at idle and under load.
#
#   bench/memory/run.sh [ROWS...]        e.g. bench/memory/run.sh 1000000 2000000 (the default)
#
# Builds `velmora` and `fake_gateway` (default preset; VELMORA_NO_BUILD=1 skips that and
# VELMORA_BUILD=build/asan takes the programs of another build), starts
# an X server (Xvfb) and a window manager (openbox) of its own, and for each row count:
# starts the fake gateway in load mode (the load waits for SIGUSR1), starts
# `velmora --port <port> ABAT`, waits until both subscriptions are active and the page has
# settled, samples the VmRSS of the velmora process (the UI process) and of its WebKit web
# process from /proc at idle, then sends the load (ROWS level-2 rows and TRADES trades,
# default 100000) and samples every SAMPLE_SECONDS (default 0.1) until the client has logged
# the notice that follows the last row and the last trade and SETTLE_SECONDS (default 3) more;
# the last sample is the "after" figure. Prints one line per run and the verdicts: the UI process's peak under load
# within 20 MB of its idle size, and not growing with the row count. Logs stay in
# build/bench-memory/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
. bench/support/processes.sh
rows_list=("$@")
[ ${#rows_list[@]} -gt 0 ] || rows_list=(1000000 2000000)
trades="${TRADES:-100000}"
sample_seconds="${SAMPLE_SECONDS:-0.1}"
settle_seconds="${SETTLE_SECONDS:-3}"
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done
if [ -z "${VELMORA_NO_BUILD:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target velmora fake_gateway -j "${VELMORA_JOBS:-8}" >/dev/null
fi
build="${VELMORA_BUILD:-build/default}"  # e.g. build/asan, to run the same load under the sanitizers
velmora=$build/orlith-gui/native/velmora
gateway=$build/tests/support/fake_gateway
logs=build/bench-memory
mkdir -p "$logs"

x_pid="" wm_pid="" gw_pid="" app_pid=""
trap stop_started EXIT

. scripts/x-session.sh
start_x_session "$logs"

results=()
for rows in "${rows_list[@]}"; do
  run="$logs/rows-$rows"
  "$gateway" --mode load --load-on signal --rows "$rows" --trades "$trades" >"$run.gateway.log" 2>&1 &
  gw_pid=$!
  wait_for_line "$run.gateway.log" "listening on" 10
  port="$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$run.gateway.log")"

  NO_COLOR=1 "$velmora" --port "$port" ABAT >"$run.velmora.log" 2>&1 &
  app_pid=$!
  wait_for_line "$run.velmora.log" "Market depth subscription active" 30
  wait_for_line "$run.velmora.log" "Trade tick subscription active" 30
  sleep "$settle_seconds"
  web="$(web_pid "$app_pid")"
  idle=$(rss_kb "$app_pid")
  web_idle=$([ -n "$web" ] && rss_kb "$web" || echo 0)

  peak=$idle web_peak=$web_idle samples=0
  sample() {
    kill -0 "$app_pid" 2>/dev/null || { echo "velmora ended during the load" >&2; exit 1; }
    local now
    now=$(rss_kb "$app_pid")
    [ "$now" -gt "$peak" ] && peak=$now
    if [ -n "$web" ]; then
      now=$(rss_kb "$web")
      [ "$now" -gt "$web_peak" ] && web_peak=$now
    fi
    samples=$((samples + 1))
    sleep "$sample_seconds"
  }
  kill -USR1 "$gw_pid"
  start=$(date +%s.%N)
  until grep -q "load sent: $rows rows" "$run.velmora.log" && grep -q "load sent: $trades trades" "$run.velmora.log"; do
    sample
  done
  seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  # The page may still be taking the last events: the peak counts until the end of the settling.
  settle_end=$(awk -v s="$(date +%s.%N)" -v d="$settle_seconds" 'BEGIN { printf "%.3f", s + d }')
  while awk -v e="$settle_end" -v n="$(date +%s.%N)" 'BEGIN { exit !(n < e) }'; do
    sample
  done
  after=$(rss_kb "$app_pid")
  web_after=$([ -n "$web" ] && rss_kb "$web" || echo 0)
  printf 'rows %8d trades %6d: velmora RSS idle %6s MB, peak under load %6s MB (+%s MB), after %6s MB; load read in %ss (%d samples); web process idle %s MB, peak %s MB, after %s MB\n' \
    "$rows" "$trades" "$(mb "$idle")" "$(mb "$peak")" "$(mb $((peak - idle)))" "$(mb "$after")" "$seconds" "$samples" \
    "$(mb "$web_idle")" "$(mb "$web_peak")" "$(mb "$web_after")"
  results+=("$rows $idle $peak")

  stop "$app_pid"
  app_pid=""
  stop "$gw_pid"
  gw_pid=""
done

echo "goal: peak under load within 20 MB of idle, and no growth with the row count"
first_growth=""
for r in "${results[@]}"; do
  read -r rows idle peak <<<"$r"
  growth=$((peak - idle))
  verdict=$([ "$growth" -le $((20 * 1024)) ] && echo met || echo MISSED)
  echo "  $rows rows: +$(mb "$growth") MB: $verdict"
  if [ -z "$first_growth" ]; then
    first_growth=$growth first_rows=$rows
  else
    echo "  $first_rows -> $rows rows: the growth changes by $(mb $((growth - first_growth))) MB"
  fi
done
