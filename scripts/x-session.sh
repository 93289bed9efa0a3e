# Sourced by the scripts that need a display of their own: start_x_session DIR starts an X
# server (Xvfb, which picks a free display) and a window manager (openbox), exports DISPLAY,
# and sets x_pid and wm_pid for the caller's clean-up. Logs go to DIR.
start_x_session() {
  local dir="$1"
  Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  x_pid=$!
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  [ -s "$dir/display" ] || { cat "$dir/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '\n' <"$dir/display")"

  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.05
  done
  cat "$dir/openbox.log" >&2
  echo "openbox did not start" >&2
  return 1
}
