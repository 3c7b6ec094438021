#!/usr/bin/env bash
# Builds everything, then converts the bundled sample package (or the package
# given) with the reference host: its text to the terminal, its pages as SVG
# into build/demo-svg/, and the whole stream as a trace into build/demo.trace.
set -euo pipefail
cd "$(dirname "$0")/.."
package=${1:-samples/sample.xps}
tools/setup.sh build
if [ ! -f "$package" ]; then
  echo "demo: $package is missing" >&2
  exit 1
fi
build/xpsconv text "$package"
build/xpsconv svg "$package" -o build/demo-svg
build/xpsconv trace "$package" > build/demo.trace
echo
echo "demo: pages as SVG in build/demo-svg/ (open build/demo-svg/index.html);" \
     "the stream of output routine calls in build/demo.trace"
