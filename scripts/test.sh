#!/usr/bin/env bash
# Builds and runs every test: the default build, the AddressSanitizer + UBSan build, the
# ThreadSanitizer build of the engine and run time, the page tests in headless Chromium, the
# window tests under Xvfb and a bounded fuzzing run. Installs what is missing first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/install-deps.sh --test --page

jobs="$(nproc)"
for preset in default asan tsan; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in default asan tsan; do
  echo "=== tests: $preset"
  ctest --preset "$preset"
done

for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  echo "=== $extra"
  "$extra"
done
echo "=== all tests passed"
