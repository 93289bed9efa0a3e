#!/usr/bin/env bash
# Builds the Debian package build/run/velmora_<version>_<arch>.deb (installing what is missing):
# the run build of the application, its desktop entry, icons and metainfo, packed by CPack.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" --package >&2
cd "$here"
cmake --workflow --preset deb
