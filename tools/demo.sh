#!/usr/bin/env bash
# Builds everything, then traces the bundled sample package (or the package
# given) with the reference host.
set -euo pipefail
cd "$(dirname "$0")/.."
package=${1:-samples/sample.xps}
tools/setup.sh build
if [ ! -f "$package" ]; then
  echo "demo: $package is missing" >&2
  exit 1
fi
build/xpsconv trace "$package"
