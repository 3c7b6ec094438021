#!/usr/bin/env bash
# Continuous integration for the fuzz targets: builds them (clang, ASan and
# UBSan, build-fuzz-ci/) and runs each for about a minute from its saved
# corpus, all at once. Fails when a target finds a crash, a leak, a hang or a
# broken check; the input is kept in build-fuzz-ci/artifacts/<target>/.
#
# FUZZ_SECONDS changes the time per target, FUZZ_BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz-ci}
seconds=${FUZZ_SECONDS:-60}
targets=(package page xml path_data glyph_text font heap)

if ! command -v clang++ >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "run-ci: installing clang" >&2
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXPS_FUZZ=ON -DXPS_SANITIZE=ON -DXPS_BUILD_TESTS=OFF -DXPS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in "${targets[@]}"; do
  case $target in
    package|font) max_len=65536 ;;
    page|xml) max_len=32768 ;;
    *) max_len=4096 ;;
  esac
  mkdir -p "$scratch/$target" "$build/artifacts/$target"
  # New inputs go to the scratch folder: the saved corpus is only read.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2560 -dict=fuzz/xps.dict -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" "$scratch/$target" "fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $target: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $target: FAILED, see $build/$target.log and $build/artifacts/$target/" >&2
    grep -E 'check failed|ERROR|SUMMARY' "$build/$target.log" | head -5 >&2 || true
    failed=1
  fi
done
exit $failed
