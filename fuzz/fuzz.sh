#!/usr/bin/env bash
# Long fuzz runs and corpus upkeep, on the targets built in build-fuzz/.
#
#   fuzz/fuzz.sh run TARGET SECONDS [FORKS]   fuzz TARGET from fuzz/corpus/TARGET; new inputs go to
#                                           build-fuzz/work/TARGET, crashes to build-fuzz/artifacts/TARGET/
#   fuzz/fuzz.sh merge TARGET               fold build-fuzz/work/TARGET into fuzz/corpus/TARGET, minimised
#
# BUILD_DIR overrides build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
command=$1 target=$2
binary=$build/fuzz/fuzz_$target
case $target in
  package|font) max_len=65536 ;;
  page|xml) max_len=32768 ;;
  *) max_len=4096 ;;
esac
mkdir -p "$build/work/$target" "$build/artifacts/$target" "fuzz/corpus/$target"
case $command in
  run)
    seconds=$3 forks=${4:-1}
    exec "$binary" -fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 \
      -dict=fuzz/xps.dict -artifact_prefix="$build/artifacts/$target/" \
      "$build/work/$target" "fuzz/corpus/$target"
    ;;
  merge)
    fresh=$build/merged/$target
    rm -rf "$fresh" && mkdir -p "$fresh"
    "$binary" -merge=1 -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 \
      "$fresh" "fuzz/corpus/$target" "$build/work/$target"
    rm -rf "fuzz/corpus/$target" && mv "$fresh" "fuzz/corpus/$target"
    ;;
  *)
    echo "usage: $0 run TARGET SECONDS [FORKS] | merge TARGET" >&2
    exit 2
    ;;
esac
