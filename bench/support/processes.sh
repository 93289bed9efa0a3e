# Sourced by the benchmark scripts that watch the real application: what they read of its
# processes in /proc, and how they wait for its log lines.

# Ends a process the script started, if it still runs.
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
# Ends what a benchmark started, the window's clients before the X server: the trap of every
# script that sets these variables.
stop_started() {
  stop "${driver_pid:-}"
  stop "${app_pid:-}"
  stop "${gw_pid:-}"
  stop "${wm_pid:-}"
  stop "${x_pid:-}"
}
# VmRSS of a process in kB (0 when it is gone).
rss_kb() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# RssAnon of a process in kB: its own memory, which the kernel cannot reclaim without swap
# (VmRSS also counts mapped library and file pages, which it drops under memory pressure).
anon_kb() { awk '/^RssAnon:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# The number of open descriptors of a process.
fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
wait_for_line() {  # FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for \"$2\" in $1" >&2; return 1; }
    sleep 0.05
  done
}
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
# The WebKit web process started for the window of the application APP_PID: a descendant.
web_pid() {
  local pid
  for pid in $(pgrep -f WebKitWebProcess || true); do
    local p=$pid
    while [ "$p" -gt 1 ]; do
      [ "$p" = "$1" ] && { echo "$pid"; return; }
      p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null || echo 1)
    done
  done
}
