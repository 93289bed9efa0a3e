# Sourced by the benchmark scripts that watch the real application and its web process.

# The WebKitWebProcess started below process $1 (its window's), if any.
web_pid() {
  local pid p
  for pid in $(pgrep -f WebKitWebProcess || true); do
    p=$pid
    while [ "$p" -gt 1 ]; do
      [ "$p" = "$1" ] && { echo "$pid"; return; }
      p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null || echo 1)
    done
  done
}

# Waits until FILE has a line with PATTERN, for at most SECONDS: wait_for_line FILE PATTERN SECONDS
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for \"$2\" in $1" >&2; return 1; }
    sleep 0.05
  done
}
