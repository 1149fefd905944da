#!/usr/bin/env bash
# Runs the live panel page's end-to-end test in headless Chromium: Debian's
# chromium, driven over its DevTools protocol by Node alone (chromium.mjs),
# so Debian's own nodejs is all it needs.
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -x /usr/bin/chromium ]; then
  echo "e2e: /usr/bin/chromium is missing; install Debian's chromium with: scripts/deps.sh test" >&2
  exit 1
fi
if ! command -v node >/dev/null 2>&1; then
  echo "e2e: node is missing; install Debian's nodejs with: scripts/deps.sh test" >&2
  exit 1
fi
exec node --test serve_page.test.mjs
