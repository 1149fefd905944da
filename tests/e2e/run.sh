#!/usr/bin/env bash
# Runs the live panel page's end-to-end test in headless Chromium, driven
# through WebDriver: Debian's chromium, chromium-driver and python3-selenium
# (Debian's own python3, which is where python3-selenium installs).
set -euo pipefail
cd "$(dirname "$0")"

for need in /usr/bin/chromium /usr/bin/chromedriver; do
  if [ ! -x "$need" ]; then
    echo "e2e: $need is missing; install Debian's chromium and chromium-driver with: scripts/deps.sh test" >&2
    exit 1
  fi
done
if ! /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
  echo "e2e: Python's selenium is missing; install Debian's python3-selenium with: scripts/deps.sh test" >&2
  exit 1
fi
# chromedriver reaches Chromium by the name "localhost" (a bare debootstrap root has no /etc/hosts).
if ! getent hosts localhost >/dev/null; then
  echo "e2e: the name localhost does not resolve (no /etc/hosts?); chromedriver needs it to reach Chromium" >&2
  exit 1
fi
exec /usr/bin/python3 -B -m unittest -v serve_page_test
