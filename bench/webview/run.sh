#!/usr/bin/env bash
# What it costs to keep the page live, in the real window under Xvfb: the application against
# the fake gateway's demo market, and beside it the same page with a stand-in feed in a bare
# WebKitGTK window (bench_bare_window), the engine's own figure, once per acceleration policy.
#
#   bench/webview/run.sh [FEED...]      FEED: calm (default) busy idle trades depth
#
# calm: 50 depth rows and 25 trades a second; busy: 500 rows and 100 trades a second (the
# ladder is drawn at most 10 times a second either way); idle: connected, nothing changes;
# trades: 100 trades a second and no book change; depth: the busy book without trades.
# For each: WARM_SECONDS (default 10) of warm-up, then CPU of each process in % of one core
# over MEASURE_SECONDS (default 20) from /proc, its resident size at the end, and the page's
# updates per second (script runs that changed the document, counted in the page). The
# application is `velmora_automation` (the shipped program with automation compiled in) so
# that the counter can be put into its page through WebKitWebDriver. Other builds on the
# machine disturb the CPU figures: run it more than once. Logs stay in build/bench-webview/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
feeds=("$@")
[ ${#feeds[@]} -gt 0 ] || feeds=(calm)
warm="${WARM_SECONDS:-10}"
measure="${MEASURE_SECONDS:-20}"
policies="${POLICIES:-never always}"
for tool in Xvfb openbox xprop WebKitWebDriver curl jq; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done
if [ -z "${VELMORA_NO_BUILD:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target velmora_automation fake_gateway bench_bare_window \
    -j "${VELMORA_JOBS:-8}" >/dev/null
fi
build="${VELMORA_BUILD:-build/default}"
app=$build/tests/e2e/velmora_automation
gateway=$build/tests/support/fake_gateway
bare=$build/bench/webview/bench_bare_window
logs=build/bench-webview
mkdir -p "$logs"

x_pid="" wm_pid="" gw_pid="" app_pid="" driver_pid=""
trap stop_started EXIT
. scripts/x-session.sh
. bench/support/processes.sh
start_x_session "$logs"

rss_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
# CPU of processes $2... in % of one core over $1 seconds, one figure each.
cpu() {
  local seconds=$1 pid
  shift
  local before=()
  for pid in "$@"; do before+=("$(ticks "$pid")"); done
  sleep "$seconds"
  local i=0 hz
  hz=$(getconf CLK_TCK)
  for pid in "$@"; do
    awk -v a="${before[$i]}" -v b="$(ticks "$pid")" -v s="$seconds" -v hz="$hz" 'BEGIN { printf "%.1f ", (b - a) * 100 / hz / s }'
    i=$((i + 1))
  done
}
webdriver() {  # METHOD PATH [BODY]
  curl -s -X "$1" "http://127.0.0.1:$driver_port$2" -H 'Content-Type: application/json' ${3:+-d "$3"}
}
counter_script="$(grep -v '^//' bench/webview/counter.js)"

rates() {
  case "$1" in
    idle) echo "0 0" ;;
    calm) echo "20 25" ;;   # a book update holds 1 to 4 rows: about 50 rows a second
    busy) echo "200 100" ;;
    trades) echo "0 100" ;;  # the opening book, then trades only
    depth) echo "200 0" ;;
    *) echo "unknown feed $1" >&2; exit 2 ;;
  esac
}

printf '%-5s %-32s %9s %9s %9s %9s %10s\n' feed window "UI CPU%" "UI MB" "web CPU%" "web MB" updates/s
for feed in "${feeds[@]}"; do
  read -r book_rate trade_rate <<<"$(rates "$feed")"
  run="$logs/$feed"

  "$gateway" --mode demo --book-rate "$book_rate" --trade-rate "$trade_rate" >"$run.gateway.log" 2>&1 &
  gw_pid=$!
  wait_for_line "$run.gateway.log" "listening on" 10
  port="$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$run.gateway.log")"
  inspector=$(free_port)
  NO_COLOR=1 WEBKIT_INSPECTOR_SERVER=127.0.0.1:$inspector "$app" --port "$port" ABAT >"$run.app.log" 2>&1 &
  app_pid=$!
  wait_for_line "$run.app.log" "Trade tick subscription active" 30
  driver_port=$(free_port)
  WebKitWebDriver --port="$driver_port" --target=127.0.0.1:"$inspector" >"$run.driver.log" 2>&1 &
  driver_pid=$!
  session=""
  for _ in $(seq 100); do
    session=$(webdriver POST /session '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{}}}}' 2>/dev/null |
      jq -r '.value.sessionId // empty' 2>/dev/null || true)
    [ -n "$session" ] && break
    sleep 0.1
  done
  [ -n "$session" ] || { echo "no WebDriver session: see $run.driver.log" >&2; exit 1; }
  sleep "$warm"
  webdriver POST "/session/$session/execute/sync" "$(jq -nc --arg s "$counter_script" '{script: $s, args: []}')" >/dev/null
  web=$(web_pid "$app_pid")
  read -r app_cpu web_cpu <<<"$(cpu "$measure" "$app_pid" "$web")"
  updates=$(webdriver POST "/session/$session/execute/sync" '{"script":"return window.__benchRate()","args":[]}' | jq '.value')
  printf '%-5s %-32s %9s %9s %9s %9s %10.1f\n' "$feed" "application" "$app_cpu" "$(rss_mb "$app_pid")" \
    "$web_cpu" "$(rss_mb "$web")" "$updates"
  grep -m1 "rendering" "$run.app.log" | sed 's/^/      /' || true
  stop "$driver_pid"; driver_pid=""
  stop "$app_pid"; app_pid=""
  stop "$gw_pid"; gw_pid=""

  for policy in $policies; do
    # The stand-in draws the ladder at the same 10 a second the application does at most.
    renders=$([ "$book_rate" = 0 ] && echo 0 || echo 10)
    "$bare" --policy "$policy" --trades "$trade_rate" --renders "$renders" --seconds $((warm + measure + 1)) \
      >"$run.bare-$policy.log" 2>&1 &
    app_pid=$!
    sleep "$warm"
    web=$(web_pid "$app_pid")
    read -r app_cpu web_cpu <<<"$(cpu "$measure" "$app_pid" "$web")"
    app_mb=$(rss_mb "$app_pid") web_mb=$(rss_mb "$web")
    wait "$app_pid" || true
    app_pid=""
    updates=$(sed -n 's/^page updates\/s //p' "$run.bare-$policy.log")
    printf '%-5s %-32s %9s %9s %9s %9s %10s\n' "$feed" "bare window, policy $policy" "$app_cpu" "$app_mb" \
      "$web_cpu" "$web_mb" "${updates:-?}"
  done
done
