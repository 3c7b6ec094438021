#!/usr/bin/env bash
# Long fuzz runs and corpus upkeep, on the targets built in build-fuzz/.
#
#   fuzz/fuzz.sh run TARGET SECONDS [FORKS]   fuzz TARGET from fuzz/corpus/TARGET; new inputs go to
#                                           build-fuzz/work/TARGET, crashes to build-fuzz/artifacts/TARGET/
#   fuzz/fuzz.sh merge TARGET               fold build-fuzz/work/TARGET into fuzz/corpus/TARGET, minimised
#                                           (-merge=1) over the inputs no longer than keep_len below
#
# BUILD_DIR overrides build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
command=$1 target=$2
binary=$build/fuzz/fuzz_$target
# Inputs up to max_len are tried; the saved corpus keeps those up to keep_len,
# so that it stays a few MB.
case $target in
  package) max_len=65536 keep_len=32768 ;;
  font) max_len=65536 keep_len=16384 ;;
  page|xml) max_len=32768 keep_len=6000 ;;
  *) max_len=4096 keep_len=4096 ;;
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
    fresh=$build/merged/$target small=$build/merge-input/$target
    rm -rf "$fresh" "$small" && mkdir -p "$fresh" "$small"
    for from in "fuzz/corpus/$target" "$build/work/$target"; do
      find "$from" -type f -size -"$((keep_len + 1))"c -exec cp -f -t "$small" {} +
    done
    "$binary" -merge=1 -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 "$fresh" "$small"
    rm -rf "fuzz/corpus/$target" "$small" && mv "$fresh" "fuzz/corpus/$target"
    ;;
  *)
    echo "usage: $0 run TARGET SECONDS [FORKS] | merge TARGET" >&2
    exit 2
    ;;
esac
