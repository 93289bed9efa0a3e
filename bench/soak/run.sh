#!/usr/bin/env bash
# The soak test of the window tests at full length: hundreds of run starts through the page of
# the real application against the fake gateway (tests/e2e/test_soak.cpp says what it checks).
#
#   bench/soak/run.sh [CYCLES]      the default is 500 (the test command runs 50)
#
# Builds the test and `velmora_automation` (default preset; VELMORA_NO_BUILD=1 skips that and
# VELMORA_BUILD=build/asan takes another build), starts an X server (Xvfb) and a window
# manager (openbox) of its own, and prints the descriptors, threads and resident sizes of the
# application and its web process at cycle 10, every 50 cycles and at the end, and the verdict.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
cycles="${1:-500}"
for tool in Xvfb openbox xprop xdotool WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done
if [ -z "${VELMORA_NO_BUILD:-}" ]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target test_e2e_soak velmora_automation -j "${VELMORA_JOBS:-8}" >/dev/null
fi
build="${VELMORA_BUILD:-build/default}"
logs=build/bench-soak
mkdir -p "$logs"

x_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT
. scripts/x-session.sh
start_x_session "$logs"

status=0
VELMORA_E2E_DISPLAY=1 VELMORA_SOAK_CYCLES="$cycles" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  "$build/tests/e2e/test_e2e_soak" >"$logs/soak-$cycles.log" 2>&1 || status=$?
grep -a '^soak' "$logs/soak-$cycles.log" || true
grep -a -A4 'Failure' "$logs/soak-$cycles.log" | cut -c1-400 || true
if [ "$status" = 0 ]; then echo "verdict: nothing left behind over $cycles cycles"; else echo "verdict: FAILED (log in $logs/soak-$cycles.log)"; fi
exit "$status"
