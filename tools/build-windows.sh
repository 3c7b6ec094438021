#!/usr/bin/env bash
# Cross-builds the filter module and the reference host for 64-bit Windows
# into build-windows/ (or $WINDOWS_BUILD_DIR): xpsfilter.dll, the host
# libraries xpspkg.dll and xpsut.dll it imports, and xpsconv.exe.
#
# Installs the Debian packages it needs (only those missing): the MinGW-w64
# toolchain, its zlib, Wine to run the result, CMake, Ninja and make. Debian
# has no MinGW build of libzip or libdeflate, so each is built from Debian's
# own source package as a static library, once: they are kept in
# $XPS_WINDOWS_CACHE (default build-windows/deps) and reused by every later
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${WINDOWS_BUILD_DIR:-build-windows}
cache=${XPS_WINDOWS_CACHE:-$build/deps}
mkdir -p "$build" "$cache"
cache=$(cd "$cache" && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 4)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

packages=(cmake ninja-build make dpkg-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows: installing ${missing[*]}" >&2
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ---- Debian source packages, fetched once ----
source tools/debian-source.sh
debian_source_setup "$cache" build-windows

# ---- libzip, static ----
libzip=$cache/libzip
if [ ! -f "$libzip/lib/libzip.a" ] || [ ! -f "$libzip/include/zip.h" ]; then
  prepare_apt
  source=$(fetch_source libzip)
  build_deflate_libzip "$source" "$cache/libzip-build" "$libzip" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DENABLE_WINDOWS_CRYPTO=OFF \
    -DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a
fi

# ---- libdeflate, static, through its own Makefile ----
libdeflate=$cache/libdeflate
if [ ! -f "$libdeflate/lib/libdeflatestatic.lib" ] || [ ! -f "$libdeflate/include/libdeflate.h" ]; then
  prepare_apt
  source=$(fetch_source libdeflate)
  rm -rf "$libdeflate"
  # Without the zlib wrapper; the gzip one stays, for its CRC.
  make -C "$source" -j "$jobs" CC=$triplet-gcc AR=$triplet-ar DISABLE_SHARED=1 DISABLE_ZLIB=1 \
    libdeflatestatic.lib >"$cache/libdeflate-build.log" 2>&1 || { cat "$cache/libdeflate-build.log" >&2; exit 1; }
  mkdir -p "$libdeflate/lib" "$libdeflate/include"
  cp "$source/libdeflatestatic.lib" "$libdeflate/lib/"
  cp "$source/libdeflate.h" "$libdeflate/include/"
fi

# ---- the module, the host libraries and xpsconv ----
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DXPS_WINDOWS_DEPS="$libzip;$libdeflate" \
  -DXPS_BUILD_TESTS=OFF -DXPS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target xpsfilter xpsconv -j "$jobs"
echo "build-windows: $build/xpsfilter.dll $build/xpsconv.exe" >&2
