#!/usr/bin/env bash
# The package checks. In a clean build folder: configures the run build ("run" preset) with the
# test-only CMake packages hidden, so the run command can never again need them; builds it and
# packs the Debian package; reads its fields and its exact file list; runs lintian (no errors),
# desktop-file-validate and appstreamcli on it; extracts it into a temporary root (never
# installing it) and starts the program from there under an X server of its own, checking the
# window "Velmora", its WM_CLASS against the desktop entry and that the page is drawn; decodes
# the icons at their sizes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
for tool in dpkg-deb lintian desktop-file-validate appstreamcli identify convert import Xvfb openbox \
  xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --test" >&2; exit 1; }
done

work="$(mktemp -d)"
x_pid="" wm_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }
step() { echo "--- $*"; }

app_id=com.tarnwick.orlith
arch="$(dpkg --print-architecture)"
build="$work/build"

step "the run build configures with GoogleTest and Google Benchmark hidden from CMake"
cmake --preset run -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; fail "the run build does not configure without the test packages"; }

step "the package builds from the clean folder, without tests, benchmarks or the automation build"
cmake --build "$build" -j "${VELMORA_JOBS:-8}" >"$work/build.log" 2>&1 \
  || { tail -40 "$work/build.log" >&2; fail "the run build does not build"; }
extra="$(ninja -C "$build" -t targets all | grep -E '^(tests|bench)/|velmora_automation|webhost_probe' || true)"
[ -z "$extra" ] || fail "the run build has test, benchmark or automation targets: $extra"
(cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$build/velmora_0.1.0_$arch.deb"
[ -f "$deb" ] || fail "no $deb"

step "dpkg-deb --info: the fields"
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "$(field Package)" velmora Package
expect_eq "$(field Version)" 0.1.0 Version
expect_eq "$(field Architecture)" "$arch" Architecture
expect_eq "$(field Maintainer)" "Velmora developers <dev@velmora.invalid>" Maintainer
expect_eq "$(field Description | head -1)" "Level II market depth viewer" "Description (summary)"
[ "$(field Description | wc -l)" -gt 1 ] || fail "the Description has no long text"
# Computed from the binary by dpkg-shlibdeps: the libraries it links, with their versions.
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libspdlog1.10-fmt9; do
  field Depends | tr ',' '\n' | sed 's/^ *//; s/ (.*//' | grep -qxF "$lib" || fail "Depends lacks $lib"
done

step "dpkg-deb --contents: exactly the program and its data"
dpkg-deb --contents "$deb"
want="./usr/bin/velmora
./usr/share/applications/$app_id.desktop
./usr/share/doc/velmora/changelog.gz
./usr/share/doc/velmora/copyright
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/32x32/apps/$app_id.png
./usr/share/man/man1/velmora.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
got="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
expect_eq "$got" "$want" "the files of the package"

step "lintian: no errors"
lintian --fail-on error --display-level ">=warning" "$deb" 2>&1 | grep -v "running with root privileges" \
  || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports an error"

root="$work/root"
dpkg-deb -x "$deb" "$root"
entry="$root/usr/share/applications/$app_id.desktop"

step "the desktop entry validates and has its fields"
desktop-file-validate "$entry" || fail "desktop-file-validate"
value() { sed -n "s/^$1=//p" "$entry"; }
expect_eq "$(value Type)" Application Type
expect_eq "$(value Name)" Velmora Name
expect_eq "$(value Comment)" "Level II market depth viewer" Comment
expect_eq "$(value Exec)" velmora "Exec (no field codes)"
expect_eq "$(value Icon)" "$app_id" Icon
expect_eq "$(value Categories)" "Office;Finance;" Categories
expect_eq "$(value Terminal)" false Terminal

step "the AppStream metainfo validates"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

step "the icons decode at their sizes"
for side in 32 128 256; do
  expect_eq "$(identify -format '%m %wx%h' "$root/usr/share/icons/hicolor/${side}x$side/apps/$app_id.png")" \
    "PNG ${side}x$side" "the ${side}x$side icon"
done
ico="$build/orlith-gui/native/icons/$app_id.ico"
expect_eq "$(identify -format '%wx%h ' "$ico")" "32x32 128x128 256x256 " "the images of the ICO"

step "the extracted program opens its window \"Velmora\" with the page drawn"
. scripts/x-session.sh
start_x_session "$work"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
# As the menu starts it: Exec=velmora, found on the PATH (here the temporary root's).
export PATH="$root/usr/bin:$PATH"
expect_eq "$(command -v velmora)" "$root/usr/bin/velmora" "the velmora on the PATH"
velmora >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 300); do
  window="$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "velmora ended before its window opened"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/app.log" >&2; fail "no window within 30 s"; }
expect_eq "$(xdotool getwindowname "$window")" Velmora "the window title"

# The menu ties the window to its entry by StartupWMClass: one of the two WM_CLASS strings.
wm_class="$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')"
startup_class="$(value StartupWMClass)"
[ -n "$startup_class" ] || fail "the desktop entry has no StartupWMClass"
case "$wm_class" in
  "\"$startup_class\", "* | *", \"$startup_class\"") ;;
  *) fail "StartupWMClass $startup_class does not match the window's WM_CLASS $wm_class" ;;
esac

# Drawn: the window shows mostly the page's own background (a page that did not load is
# WebKit's white) and text in many shades.
page_bg="$(sed -n 's/^ *--bg-primary: *\(#[0-9a-fA-F]\{6\}\);.*/\1/p' orlith-gui/src/styles.css | head -1)"
[ -n "$page_bg" ] || fail "cannot read --bg-primary from orlith-gui/src/styles.css"
drawn=0
for _ in $(seq 100); do
  import -window "$window" "$work/window.png" 2>/dev/null || { sleep 0.1; continue; }
  dominant="$(convert "$work/window.png" -format %c histogram:info:- | sort -rn | head -1 | grep -o '#[0-9A-Fa-f]\{6\}')"
  colours="$(identify -format %k "$work/window.png")"
  if [ "${dominant,,}" = "${page_bg,,}" ] && [ "$colours" -gt 100 ]; then drawn=1; break; fi
  sleep 0.2
done
[ "$drawn" = 1 ] || fail "the page is not drawn: the window's main colour is $dominant ($colours colours), want $page_bg"

# openbox closes the focused window on Alt+F4, as a user would; the program then ends with 0.
xdotool windowactivate --sync "$window" key alt+F4
status=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" || status=$?
app_pid=""
expect_eq "$status" 0 "the exit status after the window closed"
grep -q "Starting Velmora desktop application" "$work/app.log" || fail "no start line in the log"
echo "--- package checks passed: $deb"
