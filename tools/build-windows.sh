#!/usr/bin/env bash
# Cross-builds the filter module and the reference host for 64-bit Windows
# into build-windows/ (or $WINDOWS_BUILD_DIR): xpsfilter.dll, the host
# libraries xpspkg.dll and xpsut.dll it imports, and xpsconv.exe.
#
# Installs the Debian packages it needs (only those missing): the MinGW-w64
# toolchain, its zlib, Wine to run the result, CMake and Ninja. Debian has no
# MinGW build of libzip, so libzip is built from Debian's own source package
# as a static library, once: it is kept in $XPS_WINDOWS_CACHE (default
# build-windows/deps) and reused by every later run.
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

packages=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 wine)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows: installing ${missing[*]}" >&2
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ---- libzip, static, from the Debian source package ----
libzip=$cache/libzip
if [ ! -f "$libzip/lib/libzip.a" ] || [ ! -f "$libzip/include/zip.h" ]; then
  # A private apt configuration that knows only the source index of this
  # release, so the system's own sources and lists stay as they are.
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  apt=$cache/apt
  rm -rf "$apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main" \
    > "$apt/sources.list"
  aptopts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
           -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  echo "build-windows: fetching Debian's libzip source ($codename)" >&2
  if ! apt-get "${aptopts[@]}" update >"$apt/update.log" 2>&1; then
    cat "$apt/update.log" >&2
    echo "build-windows: the Debian source index (deb-src) cannot be reached" >&2
    exit 1
  fi
  rm -rf "$cache/src"
  mkdir -p "$cache/src"
  (cd "$cache/src" && apt-get "${aptopts[@]}" source libzip)
  source=$(find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' | head -n 1)
  [ -n "$source" ] || { echo "build-windows: apt-get source libzip left no source tree" >&2; exit 1; }

  # Only deflate, which packages use; no crypto, no tools, tests or manuals.
  rm -rf "$cache/libzip-build" "$libzip"
  cmake -S "$source" -B "$cache/libzip-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$libzip" -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_INCLUDE_DIR=/usr/$triplet/include -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    >"$cache/libzip-configure.log" || { cat "$cache/libzip-configure.log" >&2; exit 1; }
  cmake --build "$cache/libzip-build" -j "$jobs" >"$cache/libzip-build.log" 2>&1 ||
    { cat "$cache/libzip-build.log" >&2; exit 1; }
  cmake --install "$cache/libzip-build" >/dev/null
fi

# ---- the module, the host libraries and xpsconv ----
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DXPS_WINDOWS_DEPS="$libzip" \
  -DXPS_BUILD_TESTS=OFF -DXPS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target xpsfilter xpsconv -j "$jobs"
echo "build-windows: $build/xpsfilter.dll $build/xpsconv.exe" >&2
