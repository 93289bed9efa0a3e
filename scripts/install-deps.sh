#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12: the Debian packages that are
# missing (apt-get update first; as root directly, otherwise through sudo). Without flags, only
# what building and running the application need; --package adds the tools that build the
# Debian package, --test what the tests need (the package tools and its checkers among them)
# and --page the npm packages of the page tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_pkgs=(g++ cmake ninja-build pkg-config libboost1.81-dev libcli11-dev libspdlog-dev libfmt-dev libicu-dev
  nlohmann-json3-dev libbrotli-dev libwebkit2gtk-4.1-dev libgtk-3-dev zlib1g-dev)
# CPack's DEB generator runs dpkg-shlibdeps (dpkg-dev) and file.
package_pkgs=(dpkg-dev file)
test_pkgs=("${package_pkgs[@]}" lintian desktop-file-utils appstream
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth openbox
  xdotool x11-utils imagemagick webkit2gtk-driver chromium dbus-x11 fonts-dejavu-core fonts-liberation
  locales)

want=("${build_pkgs[@]}")
page=0
for arg in "$@"; do
  case "$arg" in
    --package) want+=("${package_pkgs[@]}") ;;
    --test) want+=("${test_pkgs[@]}") ;;
    --page) page=1 ;;
  esac
done
# node and npm are often already there from another source; take Debian's only when absent.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  [ "$page" = 1 ] && want+=(nodejs npm)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

if [ "$page" = 1 ] && [ -f "$here/tests/page/package.json" ]; then
  if [ ! -d "$here/tests/page/node_modules" ] || [ "$here/tests/page/package-lock.json" -nt "$here/tests/page/node_modules" ]; then
    (cd "$here/tests/page" && npm ci --no-audit --no-fund)
    touch "$here/tests/page/node_modules"
  fi
fi
