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

. scripts/x-session.sh
start_x_session "$work"

export VELMORA_E2E_DISPLAY=1
for preset in default asan; do
  echo "--- window tests: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target test_e2e_window webhost_probe velmora test_e2e_app test_e2e_soak \
    velmora_automation -j "${VELMORA_JOBS:-8}"
  ctest --test-dir "build/$preset" -L e2e --output-on-failure --no-tests=error
done
