#!/usr/bin/env bash
# Runs the live panel page's end-to-end test in headless Chromium: Debian's
# chromium, driven by playwright-core from npm (installed here when missing).
set -euo pipefail
cd "$(dirname "$0")"

if [ ! -x /usr/bin/chromium ]; then
  echo "e2e: /usr/bin/chromium is missing; install Debian's chromium with: scripts/deps.sh --browser" >&2
  exit 1
fi
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: $tool is missing; install it with: scripts/deps.sh --browser" >&2
    exit 1
  fi
done
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "e2e: installing playwright-core (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test serve_page.test.mjs
