#!/usr/bin/env bash
# Memory and descriptors of the real application over a long busy feed.
#
#   bench/soak/feed-hour.sh [SECONDS]      the default is 3600 (an hour)
#
# Builds `velmora` and `fake_gateway` (default preset; VELMORA_NO_BUILD=1 skips that and
# VELMORA_BUILD=build/asan takes the programs of another build), starts an X server (Xvfb)
# and a window manager (openbox) of its own, the fake gateway in demo mode at BOOK_RATE
# (default 500) depth rows and TRADE_RATE (default 100) trades per second, and
# `velmora --port <port> ABAT`. Once both subscriptions are active it samples, every
# SAMPLE_SECONDS (default 30), the resident size (VmRSS), its anonymous part (RssAnon) and
# the open descriptors of the velmora process and of its WebKit web process. Prints every
# sample, then the verdict over the second half of the run: flat when neither process's
# anonymous resident size grew by 5 MB or more from the first sample of that half to the
# last, and neither descriptor count grew. The anonymous part decides because the kernel
# drops mapped library pages from VmRSS under memory pressure (on a busy machine velmora's
# VmRSS fell from 157 to 65 MB within two minutes) and faults them back later, which says
# nothing of a leak. The short form of a few minutes cannot say anything: the web process
# grows for many minutes after the start before it settles, so only the long run speaks.
# Logs and samples stay in build/bench-soak/.
set -euo pipefail
# Read whole before it runs, so that editing the file cannot disturb a run in progress.
{
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
. bench/support/processes.sh
duration="${1:-3600}"
book_rate="${BOOK_RATE:-500}"
trade_rate="${TRADE_RATE:-100}"
sample_seconds="${SAMPLE_SECONDS:-30}"
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done
if [ -z "${VELMORA_NO_BUILD:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target velmora fake_gateway -j "${VELMORA_JOBS:-8}" >/dev/null
fi
build="${VELMORA_BUILD:-build/default}"
velmora=$build/orlith-gui/native/velmora
gateway=$build/tests/support/fake_gateway
logs=build/bench-soak
mkdir -p "$logs"
run="$logs/feed-$duration"

x_pid="" wm_pid="" gw_pid="" app_pid=""
trap stop_started EXIT

. scripts/x-session.sh
start_x_session "$logs"

"$gateway" --mode demo --book-rate "$book_rate" --trade-rate "$trade_rate" >"$run.gateway.log" 2>&1 &
gw_pid=$!
wait_for_line "$run.gateway.log" "listening on" 10
port="$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$run.gateway.log")"
NO_COLOR=1 "$velmora" --port "$port" ABAT >"$run.velmora.log" 2>&1 &
app_pid=$!
wait_for_line "$run.velmora.log" "Market depth subscription active" 30
wait_for_line "$run.velmora.log" "Trade tick subscription active" 30
web="$(web_pid "$app_pid")"
[ -n "$web" ] || { echo "no web process found" >&2; exit 1; }

echo "feed of $book_rate rows/s and $trade_rate trades/s for ${duration}s, a sample every ${sample_seconds}s"
: >"$run.samples"
start=$SECONDS
while :; do
  kill -0 "$app_pid" 2>/dev/null || { echo "velmora ended during the feed" >&2; exit 1; }
  t=$((SECONDS - start))
  line="$t $(rss_kb "$app_pid") $(fds "$app_pid") $(rss_kb "$web") $(fds "$web") $(anon_kb "$app_pid") $(anon_kb "$web")"
  echo "$line" >>"$run.samples"
  read -r _ a af w wf aa wa <<<"$line"
  printf '%5ds: velmora RSS %7s MB (anonymous %7s MB), %3d fds; web process RSS %7s MB (anonymous %7s MB), %3d fds\n' \
    "$t" "$(mb "$a")" "$(mb "$aa")" "$af" "$(mb "$w")" "$(mb "$wa")" "$wf"
  [ "$t" -lt "$duration" ] || break
  sleep "$sample_seconds"
done

# The second half: its first sample against its last.
awk -v half=$((duration / 2)) '
  $1 >= half && !seen { a0 = $2; af0 = $3; w0 = $4; wf0 = $5; aa0 = $6; wa0 = $7; seen = 1 }
  { a = $2; af = $3; w = $4; wf = $5; aa = $6; wa = $7 }
  END {
    ga = (a - a0) / 1024; gw = (w - w0) / 1024; gaa = (aa - aa0) / 1024; gwa = (wa - wa0) / 1024
    printf "second half: velmora RSS %+.1f MB (anonymous %+.1f MB), fds %+d; web process RSS %+.1f MB (anonymous %+.1f MB), fds %+d\n", ga, gaa, af - af0, gw, gwa, wf - wf0
    flat = gaa < 5 && gwa < 5 && af <= af0 && wf <= wf0
    print flat ? "verdict: flat over the second half" : "verdict: NOT flat over the second half"
    exit flat ? 0 : 1
  }' "$run.samples"
exit
}
