#!/usr/bin/env bash
# Builds the gauge modules into dist/, draws their previews and shows a short
# session of each module running inside gaugehost.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2

host=build/host/cli/gaugehost
mkdir -p dist/preview
$host render dist/Zarn.transponder.gau --set TOKEN_TRANSPONDER_CODE=0x1234 --scale 2 -o dist/preview/Zarn.transponder.png
if [ -f dist/Zarn.radio.gau ]; then
  $host render dist/Zarn.radio.gau --set TOKEN_RADIO_FREQUENCY=0x2345 --set TOKEN_LAMP=1 --scale 2 -o dist/preview/Zarn.radio.png
fi
echo
echo "== built =="
ls -l dist/*.gau dist/preview/*.png
for scenario in examples/*-session.scenario; do
  module=dist/Zarn.$(basename "$scenario" -session.scenario).gau
  [ -f "$module" ] || continue
  echo
  echo "== $module: $scenario =="
  $host run --verbose "$module" "$scenario"
done
