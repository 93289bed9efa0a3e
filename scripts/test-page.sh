#!/usr/bin/env bash
# Runs the page tests in headless Chromium (Debian's chromium driven by playwright-core), after
# installing what they need when it is missing: the chromium package and the npm packages of
# tests/page. The screenshot of the trading screen lands in build/page/page.png.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh" --test --page
cd "$here/tests/page"
exec node --test ./*.test.js
