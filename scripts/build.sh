#!/usr/bin/env bash
# Builds the gauge modules and their release archive into dist/, draws their
# previews and shows a short session of each module running inside gaugehost.
# It installs and builds only what that needs; scripts/test.sh adds the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds_since() { awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'; }

start=$EPOCHREALTIME
scripts/deps.sh build
install_time=$(seconds_since "$start")

start=$EPOCHREALTIME
scripts/configure.sh build -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
build_time=$(seconds_since "$start")

host=build/host/cli/gaugehost
mkdir -p dist/preview
$host render dist/Zarn.transponder.gau --set TOKEN_TRANSPONDER_CODE=0x1234 --scale 2 -o dist/preview/Zarn.transponder.png
$host render dist/Zarn.radio.gau --set TOKEN_RADIO_FREQUENCY=0x2345 --set TOKEN_LAMP=1 --scale 2 -o dist/preview/Zarn.radio.png
echo
echo "== built =="
ls -l dist/*.gau dist/*.zip dist/preview/*.png
for scenario in examples/*-session.scenario; do
  module=dist/Zarn.$(basename "$scenario" -session.scenario).gau
  [ -f "$module" ] || continue
  echo
  echo "== $module: $scenario =="
  $host run --verbose "$module" "$scenario"
done
echo
echo "== times =="
echo "packages: $install_time"
echo "build:    $build_time (configure and compile)"
