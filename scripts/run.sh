#!/usr/bin/env bash
# Builds the application (installing what is missing) and runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" >&2
cmake --preset default -S "$here" >/dev/null
cmake --build "$here/build/default" --target velmora >&2
exec "$here/build/default/orlith-gui/native/velmora" "$@"
