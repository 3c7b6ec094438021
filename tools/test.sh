#!/usr/bin/env bash
# Builds and runs every test twice: a plain build (build/), then one with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# BUILD_DIR=dir puts them in dir/ and dir-sanitize/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 4)

tools/setup.sh "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The XML reader's tests again on its SSE2 loops, which processors with
# AVX2 otherwise pass by.
XPS_NO_AVX2=1 ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^(ut_|hostile_|fidelity_corpus)'

tools/setup.sh "$build-sanitize" -DXPS_SANITIZE=ON
ctest --test-dir "$build-sanitize" --output-on-failure -j "$jobs"
