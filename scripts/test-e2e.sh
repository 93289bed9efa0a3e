#!/usr/bin/env bash
# The window tests: starts an X server (Xvfb) and a window manager (openbox) of its own, builds
# and runs the tests labelled "e2e" of the default and the AddressSanitizer build against
# them, and stops both again, whatever happens.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done

work="$(mktemp -d)"
x_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  { cat "$work/openbox.log" >&2; echo "openbox did not start" >&2; exit 1; }

export VELMORA_E2E_DISPLAY=1
for preset in default asan; do
  echo "--- window tests: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target test_e2e_window webhost_probe velmora test_e2e_app \
    velmora_automation -j "${VELMORA_JOBS:-8}"
  ctest --test-dir "build/$preset" -L e2e --output-on-failure --no-tests=error
done
