#!/usr/bin/env bash
# The Windows build against the Linux build: cross-builds with
# tools/build-windows.sh, checks the module's export table and imports, then
# runs every mode of xpsconv.exe (trace, text, info, svg) under Wine on the
# bundled sample and on a few files of the corpus and compares what it
# writes, line by line, with what the Linux program writes for the same
# file. Exit status 0 when all are identical.
#
#   LINUX_BUILD_DIR   the Linux build to compare with (default: build/ when it
#                     is configured, else build-windows/linux, made here)
#   XPS_CORPUS_DIR    the corpus (default ../shared/corpus; skipped if absent)
#   XPS_WINDOWS_ALL=1 every file of the corpus (its broken files too), not
#                     just the chosen few
set -euo pipefail
cd "$(dirname "$0")/.."
build=${WINDOWS_BUILD_DIR:-build-windows}
corpus=${XPS_CORPUS_DIR:-../shared/corpus}

tools/build-windows.sh

# The Linux reference: an existing build is brought up to date, a new one
# needs neither tests nor benchmarks.
linux=${LINUX_BUILD_DIR:-}
if [ -z "$linux" ]; then
  if [ -f build/CMakeCache.txt ]; then linux=build; else linux=$build/linux; fi
fi
if [ -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" >/dev/null
  cmake --build "$linux" --target xpsconv
else
  tools/setup.sh "$linux" -DXPS_BUILD_TESTS=OFF -DXPS_BUILD_BENCH=OFF
fi

failures=0
fail() {
  echo "test-windows: FAIL: $*" >&2
  failures=$((failures + 1))
}

# ---- the module's exports and imports ----
objdump=x86_64-w64-mingw32-objdump
expected_exports="VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionData VwLocalDown \
VwLocalUp VwSetData VwSetSectionData VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen VwStreamRead \
VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell"
exports=$($objdump -p "$build/xpsfilter.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | LC_ALL=C sort | xargs)
if [ "$exports" != "$expected_exports" ]; then
  fail "xpsfilter.dll exports: $exports"
fi
# Only system DLLs and our own: the GCC runtimes are linked in.
for binary in xpsfilter.dll xpspkg.dll xpsut.dll xpsconv.exe; do
  for dll in $($objdump -p "$build/$binary" | awk '/DLL Name:/ {print $3}'); do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | advapi32.dll | xpspkg.dll | xpsut.dll) ;;
      *) fail "$binary imports $dll" ;;
    esac
  done
done

# ---- traces under Wine against the Linux traces ----
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1 || true
# One server for every run: faster, and no run meets a server on its way
# out. A server still there (from wineboot, or a run cut short) goes first;
# the prefix is this script's own.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT

files=(samples/sample.xps)
if [ -d "$corpus" ]; then
  if [ "${XPS_WINDOWS_ALL:-0}" = 1 ]; then
    while IFS= read -r file; do files+=("$file"); done < <(find "$corpus" -type f \( -name '*.xps' -o -name '*.oxps' \) | sort)
  else
    # OpenXPS and XPS, UTF-8 and UTF-16 markup, obfuscated and plain fonts,
    # many pages, two documents, heavy geometry.
    for name in eventmsg__test.oxps datasec__1.xlsx.xps crazystone__example.xps wds__mb04.xps \
                wpfsamples__officeinhealthcare.xps myopia__Report.xps rivera__1.xps tika__testXPSWithDataDescriptor2.xps; do
      if [ -f "$corpus/$name" ]; then files+=("$corpus/$name"); fi
    done
  fi
else
  echo "test-windows: no corpus at $corpus, the bundled sample only" >&2
fi

out=$build/test-windows
rm -rf "$out"
mkdir -p "$out"

# compare BASE FILE MODE [ARGS...]: runs one mode of both programs on the
# file and compares their exit status, what they print and, for svg, the
# folders they write. The Windows program prints CR LF line ends.
compare() {
  local base=$1 file=$2 mode=$3
  shift 3
  local linux_status=0 windows_status=0 linux_extra=() windows_extra=()
  if [ "$mode" = svg ]; then
    linux_extra=(-o "$base.linux.d")
    windows_extra=(-o "$base.windows.d")
  fi
  "$linux/xpsconv" "$mode" "$file" "$@" "${linux_extra[@]}" >"$base.linux" 2>"$base.linux.err" || linux_status=$?
  # Wine itself now and then fails to start or to end a process (a status
  # the program never returns, or a message that is not the program's):
  # such a run is tried again.
  local attempt
  for attempt in 1 2 3; do
    windows_status=0
    rm -rf "$base.windows.d"
    "$wine" "$build/xpsconv.exe" "$mode" "$file" "$@" "${windows_extra[@]}" 2>"$base.windows.err" |
      sed 's/\r$//' >"$base.windows" || windows_status=$?
    if [ "$windows_status" -le 2 ] && ! grep -qv '^xpsconv: ' "$base.windows.err"; then break; fi
    echo "test-windows: $base: Wine failed (status $windows_status$(head -n 1 "$base.windows.err" | sed 's/^/: /')), run $attempt" >&2
  done
  if [ "$linux_status" != "$windows_status" ]; then
    fail "$base: exit status $windows_status on Windows, $linux_status on Linux"
  elif ! diff -u "$base.linux" "$base.windows" >"$base.diff"; then
    fail "$base: the outputs differ ($(grep -c '^[-+][^-+]' "$base.diff") lines, see $base.diff)"
    head -n 20 "$base.diff" >&2
  elif [ "$mode" = svg ] && ! diff -r "$base.linux.d" "$base.windows.d" >"$base.diff"; then
    fail "$base: the SVG folders differ, see $base.diff"
    head -n 20 "$base.diff" >&2
  else
    return 0
  fi
  return 1
}

compared=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  same=1
  compare "$out/$name.trace" "$file" trace || same=0
  compare "$out/$name.text" "$file" text || same=0
  compare "$out/$name.info" "$file" info --json || same=0
  compare "$out/$name.svg" "$file" svg || same=0
  [ "$same" = 1 ] && echo "test-windows: $name: trace ($(wc -l <"$out/$name.trace.linux") lines), text, info, svg identical"
  compared=$((compared + 1))
done

if [ "$failures" -ne 0 ]; then
  echo "test-windows: $failures failures" >&2
  exit 1
fi
echo "test-windows: exports and imports as they should be; $compared packages, every mode identical"
