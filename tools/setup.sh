#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# builds everything into build/ (or the directory given, with any further
# arguments passed to cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libzip-dev libdeflate-dev zlib1g-dev libgtest-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build"
