#!/usr/bin/env bash
# Builds the application (installing what is missing) and runs it with the given arguments. Its
# build folder (build/run, preset "run") has no tests and no benchmarks, so the test packages are
# neither needed nor installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" >&2
(cd "$here" && cmake --preset run >/dev/null)
cmake --build "$here/build/run" --target velmora >&2
exec "$here/build/run/orlith-gui/native/velmora" "$@"
